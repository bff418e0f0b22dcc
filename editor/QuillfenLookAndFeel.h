#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Colours that the look-and-feel's drawing code and the code-drawn widgets share.
namespace QuillfenColours
{
inline const juce::Colour cream{0xFFF9F5EE};
inline const juce::Colour darkGrey{0xFF373737};
inline const juce::Colour nearBlack{0xFF161616};
inline const juce::Colour tickGreen{0xFF43E65D};
inline const juce::Colour headerBlue{0xFF00005C};
inline const juce::Colour screenButton{0xFF0A0A0A};
} // namespace QuillfenColours

// The overlay screens' buttons: near-black faces with cream text, pressed or not.
inline void applyScreenButtonColours(juce::TextButton& button)
{
    button.setColour(juce::TextButton::buttonOnColourId, QuillfenColours::screenButton);
    button.setColour(juce::TextButton::buttonColourId, QuillfenColours::screenButton);
    button.setColour(juce::TextButton::textColourOffId, QuillfenColours::cream);
    button.setColour(juce::TextButton::textColourOnId, QuillfenColours::cream);
}

// The one bold typeface made from the embedded TrueType font. Created on the first call (from any
// thread) and shared by every font of the module until it is unloaded.
juce::Typeface::Ptr getBoldTypeface();

// Dark rounded fields with cream text, a self-drawn combo box and popup menu, and the bold typeface
// for every font it hands out. Every owner holds its own instance.
class QuillfenLookAndFeel : public juce::LookAndFeel_V4
{
public:
    QuillfenLookAndFeel();
    ~QuillfenLookAndFeel() override = default;

    juce::Font getTextButtonFont(juce::TextButton&, int buttonHeight) override;
    juce::Font getPopupMenuFont() override;
    juce::Font getComboBoxFont(juce::ComboBox&) override;
    juce::Font getLabelFont(juce::Label&) override;
    juce::Font getSliderPopupFont(juce::Slider&) override;

    void fillTextEditorBackground(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawPopupMenuBackgroundWithOptions(juce::Graphics&, int width, int height,
                                            const juce::PopupMenu::Options&) override;
    void drawPopupMenuItemWithOptions(juce::Graphics&, const juce::Rectangle<int>& area, bool isHighlighted,
                                      const juce::PopupMenu::Item& item,
                                      const juce::PopupMenu::Options&) override;
    int getMenuWindowFlags() override;

    void drawComboBox(juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                      int buttonW, int buttonH, juce::ComboBox&) override;
    void positionComboBoxText(juce::ComboBox&, juce::Label&) override;

    int getSliderPopupPlacement(juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuillfenLookAndFeel)
};
