/*
 * Gives the editor's widgets one dark style with a single bold typeface. The constructor stores
 * the colours that the framework's own drawing looks up, while the draw methods paint menus, text
 * fields and combo boxes directly from the shared palette. The font methods all start from
 * boldFont and differ only in the size they apply. Menu and combo box text scales with the height
 * of its row or box.
 */
#include "editor/QuillfenLookAndFeel.h"

#include "BinaryData.h"

juce::Typeface::Ptr getBoldTypeface()
{
    // A function-local static: its initialisation is guarded, so concurrent first calls parse the
    // font once.
    static const juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor(
        BinaryData::KarmillaBold_ttf, BinaryData::KarmillaBold_ttfSize);
    return typeface;
}

namespace
{
juce::Font boldFont()
{
    return juce::Font(getBoldTypeface());
}

// Sizes in points, which is a different measure from the withHeight used for buttons and popup
// menus.
juce::Font boldFontWithPointHeight(double points)
{
    return boldFont().withPointHeight(static_cast<float>(points));
}
} // namespace

QuillfenLookAndFeel::QuillfenLookAndFeel()
{
    // These are defaults: a component that sets one of these colours itself overrides the value
    // here.
    setColour(juce::BubbleComponent::backgroundColourId, QuillfenColours::darkGrey);
    setColour(juce::BubbleComponent::outlineColourId, QuillfenColours::darkGrey);
    setColour(juce::ComboBox::backgroundColourId, QuillfenColours::darkGrey);
    setColour(juce::ComboBox::outlineColourId, QuillfenColours::darkGrey);
    setColour(juce::PopupMenu::backgroundColourId, QuillfenColours::darkGrey);
    setColour(juce::ListBox::backgroundColourId, QuillfenColours::darkGrey);
    setColour(juce::ListBox::outlineColourId, QuillfenColours::darkGrey);
    setColour(juce::ScrollBar::thumbColourId, QuillfenColours::cream);
    setColour(juce::TextButton::buttonColourId, QuillfenColours::darkGrey);
    // Transparent, so that popup windows are not opaque and the rounded menu corners show what lies
    // behind them.
    setColour(juce::PopupMenu::backgroundColourId, juce::Colour(0x00FFFFFF));
}

juce::Font QuillfenLookAndFeel::getTextButtonFont(juce::TextButton&, int buttonHeight)
{
    // Integer division: a button 25 pixels high gets a font height of 12.
    return boldFont().withHeight(static_cast<float>(buttonHeight / 2));
}

juce::Font QuillfenLookAndFeel::getPopupMenuFont()
{
    // The toggle buttons' hover bubble takes its font from here too, so this height also sets the
    // bubble's size.
    return boldFont().withHeight(20.0f);
}

juce::Font QuillfenLookAndFeel::getComboBoxFont(juce::ComboBox&)
{
    return boldFontWithPointHeight(18.0);
}

juce::Font QuillfenLookAndFeel::getLabelFont(juce::Label&)
{
    // The label's own font is deliberately ignored: every label is drawn the same way.
    return boldFont();
}

juce::Font QuillfenLookAndFeel::getSliderPopupFont(juce::Slider&)
{
    return boldFont();
}

void QuillfenLookAndFeel::fillTextEditorBackground(juce::Graphics& g, int width, int height,
                                                   juce::TextEditor&)
{
    g.setColour(QuillfenColours::nearBlack);
    g.fillRoundedRectangle(
        juce::Rectangle<float>(1.0f, 1.0f, static_cast<float>(width - 2), static_cast<float>(height - 2)),
        4.0f);
}

void QuillfenLookAndFeel::drawTextEditorOutline(juce::Graphics& g, int width, int height, juce::TextEditor&)
{
    // The 2-pixel stroke is centred on an edge inset by 1, so it covers pixels 0 to 2 and stays
    // inside the component.
    g.setColour(QuillfenColours::nearBlack);
    g.drawRoundedRectangle(
        juce::Rectangle<float>(1.0f, 1.0f, static_cast<float>(width - 2), static_cast<float>(height - 2)),
        4.0f, 2.0f);
}

void QuillfenLookAndFeel::drawPopupMenuBackgroundWithOptions(juce::Graphics& g, int width, int height,
                                                             const juce::PopupMenu::Options&)
{
    g.setColour(QuillfenColours::nearBlack);
    g.fillRoundedRectangle(
        juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)), 10.0f);
}

void QuillfenLookAndFeel::drawPopupMenuItemWithOptions(juce::Graphics& g, const juce::Rectangle<int>& area,
                                                       bool isHighlighted, const juce::PopupMenu::Item& item,
                                                       const juce::PopupMenu::Options&)
{
    // A row 30 pixels high gets 12-point text.
    g.setFont(boldFontWithPointHeight(area.getHeight() * 0.4));

    // Ticked and highlighted rows share the same face; only the text colour tells them apart.
    if (item.isTicked || isHighlighted)
    {
        g.setColour(QuillfenColours::darkGrey);
        g.fillRoundedRectangle(area.reduced(5, 2).toFloat(), 4.0f);
    }

    g.setColour(item.isTicked ? QuillfenColours::tickGreen : QuillfenColours::cream);

    // Comes after the tick colour on purpose: separators and headers are blue whatever their tick
    // state.
    if (item.isSeparator || item.isSectionHeader)
        g.setColour(QuillfenColours::headerBlue);

    if (item.isSectionHeader)
        g.fillRect(area.getX(), area.getY(), area.getWidth(), 1);

    // For a row 200 x 30 at the origin, the text area starts at (10, 5) and measures 185 x 20.
    g.drawText(item.text, area.withTrimmedLeft(5).reduced(5), juce::Justification::left, true);
}

int QuillfenLookAndFeel::getMenuWindowFlags()
{
    // No flags, so no drop shadow is requested for the menu window.
    return 0;
}

void QuillfenLookAndFeel::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                       juce::ComboBox& box)
{
    const double h = static_cast<double>(box.getHeight());
    const double w = static_cast<double>(box.getWidth());
    const bool disabled = !box.isEnabled();

    g.setFont(boldFontWithPointHeight(h * 0.4));

    g.setColour(box.isMouseOver() ? QuillfenColours::darkGrey.contrasting(0.05f) : QuillfenColours::darkGrey);
    // setColour replaces the opacity along with the colour, so the dimming has to be repeated
    // after each colour change below.
    if (disabled)
        g.setOpacity(0.5f);
    g.fillRoundedRectangle(
        juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height)), 5.0f);

    g.setColour(QuillfenColours::cream);
    if (disabled)
        g.setOpacity(0.5f);
    // An ID of 0 means that nothing is selected, so the placeholder is shown instead.
    const auto text = box.getSelectedId() == 0 ? box.getTextWhenNothingSelected() : box.getText();
    // The text ends 25 pixels before the right edge to leave room for the arrow, which takes 10 +
    // 0.33 * h: 23.2 pixels at a height of 40.
    g.drawText(
        text,
        juce::Rectangle<float>(10.0f, 4.0f, static_cast<float>(width - 35), static_cast<float>(height - 8)),
        juce::Justification::centredLeft, true);

    g.setColour(QuillfenColours::cream.darker(0.4f).darker(0.4f).darker(0.4f));
    if (disabled)
        g.setOpacity(0.5f);

    const double s = h * 0.33;
    juce::Path arrow;
    // A triangle pointing down: at a height of 40 its flat top lies at y = 16 and its tip at y =
    // 24.
    arrow.addTriangle(static_cast<float>(w - s - 10.0), static_cast<float>(0.4 * h),
                      static_cast<float>(w - 10.0), static_cast<float>(0.4 * h),
                      static_cast<float>(w - 0.5 * s - 10.0), static_cast<float>(0.6 * h));
    // The flip maps y to h - y, so 16 and 24 change places: the arrow points up without moving,
    // because 0.4 and 0.6 lie evenly about the middle.
    if (box.isPopupActive())
        arrow.applyTransform(juce::AffineTransform::verticalFlip(static_cast<float>(h)));
    g.fillPath(arrow);
}

void QuillfenLookAndFeel::positionComboBoxText(juce::ComboBox&, juce::Label&)
{
    // The label stays without bounds: drawComboBox draws the text itself.
}

int QuillfenLookAndFeel::getSliderPopupPlacement(juce::Slider&)
{
    // A mask of permitted sides: the popup may go above or below the slider, but not beside it.
    return juce::BubbleComponent::above | juce::BubbleComponent::below;
}
