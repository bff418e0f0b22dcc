/*
 * Checks how a look-and-feel object styles JUCE widgets, partly by asking it for colours, fonts
 * and flags and partly by drawing into off-screen images and reading pixels back. The fixtures
 * build on each other: the base one owns the look-and-feel, one adds a configured combo box, and
 * another adds a table of menu item cases. Pixel tests finish drawing first and then compare
 * single pixels or measure where ink lies against a known background colour. Components given the
 * look-and-feel are detached from it before either is destroyed. One test uses no fixture and
 * races threads through the shared typeface getter.
 */
#include "EditorTestSupport.h"

#include "editor/QuillfenLookAndFeel.h"

#include <array>
#include <atomic>
#include <thread>
#include <vector>

using editortest::GuiTest;

namespace
{
const juce::Colour faceGrey{0xFF373737};
const juce::Colour cream{0xFFF9F5EE};

class LookAndFeelTest : public GuiTest
{
protected:
    QuillfenLookAndFeel lookAndFeel;
};

// Ink height of a text line drawn straight from the typeface, as a reference for what the look-and-
// feel should produce.
float inkHeightOf(const juce::String& text, float fontHeight)
{
    // The baseline at 0, 0 has no effect, because only the height of the outline's bounds is
    // returned. That height can be a fraction of a pixel, while ink found in a rendered image
    // covers whole rows, so comparing the two needs a tolerance.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(juce::Font(getBoldTypeface()).withHeight(fontHeight), text, 0.0f, 0.0f);
    juce::Path outlines;
    glyphs.createPath(outlines);
    return outlines.getBounds().getHeight();
}
} // namespace

TEST_F(LookAndFeelTest, ConstructorSetsTheColourTable)
{
    // Colour equality includes alpha, so the popup menu row passes only for white that is fully
    // transparent.
    const struct
    {
        int id;
        juce::uint32 argb;
    } expected[] = {
        {juce::BubbleComponent::backgroundColourId, 0xFF373737},
        {juce::BubbleComponent::outlineColourId, 0xFF373737},
        {juce::ComboBox::backgroundColourId, 0xFF373737},
        {juce::ComboBox::outlineColourId, 0xFF373737},
        {juce::ListBox::backgroundColourId, 0xFF373737},
        {juce::ListBox::outlineColourId, 0xFF373737},
        {juce::ScrollBar::thumbColourId, 0xFFF9F5EE},
        {juce::TextButton::buttonColourId, 0xFF373737},
        {juce::PopupMenu::backgroundColourId, 0x00FFFFFF},
    };
    for (const auto& e : expected)
        EXPECT_EQ(lookAndFeel.findColour(e.id), juce::Colour(e.argb))
            << "colour id 0x" << juce::String::toHexString(e.id);

    // Everything else stays the framework's dark scheme.
    EXPECT_EQ(lookAndFeel.findColour(juce::Slider::thumbColourId),
              juce::LookAndFeel_V4().findColour(juce::Slider::thumbColourId));
}

TEST_F(LookAndFeelTest, EveryFontUsesTheEmbeddedBoldTypeface)
{
    juce::TextButton button;
    juce::Label label;
    juce::Slider slider;
    juce::ComboBox box;
    // Differs from the expected 14, so the label row below passes only if the label's own font is
    // ignored.
    label.setFont(juce::Font(40.0f));

    const auto typeface = getBoldTypeface();
    ASSERT_NE(typeface, nullptr);
    EXPECT_TRUE(typeface->getName().containsIgnoreCase("Karmilla")) << typeface->getName();

    // Button heights are halved and the fraction dropped: 20 / 2 = 10, 21 / 2 = 10, 41 / 2 = 20.
    const struct
    {
        const char* what;
        juce::Font font;
        float height;
    } fonts[] = {
        {"text button 20 high", lookAndFeel.getTextButtonFont(button, 20), 10.0f},
        {"text button 21 high (integer division)", lookAndFeel.getTextButtonFont(button, 21), 10.0f},
        {"text button 41 high", lookAndFeel.getTextButtonFont(button, 41), 20.0f},
        {"popup menu", lookAndFeel.getPopupMenuFont(), 20.0f},
        {"label with a 40-high font of its own", lookAndFeel.getLabelFont(label), 14.0f},
        {"slider popup", lookAndFeel.getSliderPopupFont(slider), 14.0f},
    };
    for (const auto& f : fonts)
    {
        EXPECT_FLOAT_EQ(f.font.getHeight(), f.height) << f.what;
        // Pointer equality: the font must share the one typeface object, not hold another with the
        // same name.
        EXPECT_EQ(f.font.getTypefacePtr(), typeface) << f.what;
    }

    // Kept out of the table because this size is fixed in points, not in JUCE's font height. The
    // conversion between the two is floating-point, hence the tolerance.
    const auto comboFont = lookAndFeel.getComboBoxFont(box);
    EXPECT_EQ(comboFont.getTypefacePtr(), typeface);
    EXPECT_NEAR(comboFont.getHeightInPoints(), 18.0f, 1.0e-3f);
}

TEST_F(LookAndFeelTest, MenuAndSliderPlacementFlags)
{
    juce::Slider slider;
    EXPECT_EQ(lookAndFeel.getMenuWindowFlags(), 0);
    EXPECT_EQ(lookAndFeel.getSliderPopupPlacement(slider),
              juce::BubbleComponent::above | juce::BubbleComponent::below);
}

TEST(BoldTypeface, ConcurrentFirstCallsCreateOneTypeface)
{
    // Each test runs in a fresh process under CTest, so these are the first calls.
    constexpr int threadCount = 8;
    // Each thread writes its own element, so no lock is needed, and the joins make the writes
    // visible to this thread.
    std::array<juce::Typeface*, threadCount> seen{};
    // Holds the threads back until all of them exist. Without it an early thread could finish its
    // call before the last one starts, and the first calls would not overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back(
            [&, t]
            {
                while (!go.load())
                    std::this_thread::yield();
                seen[static_cast<size_t>(t)] = getBoldTypeface().get();
            });
    go = true;
    for (auto& thread : threads)
        thread.join();

    // Null results would agree with each other, so this has to be ruled out before the comparison.
    ASSERT_NE(seen[0], nullptr);
    for (auto* typeface : seen)
        EXPECT_EQ(typeface, seen[0]);
    EXPECT_EQ(getBoldTypeface().get(), seen[0]);
}

TEST_F(LookAndFeelTest, LabelIsDrawnAtHeight14WhateverItsOwnFont)
{
    juce::Label label;
    label.setLookAndFeel(&lookAndFeel);
    label.setBounds(0, 0, 300, 80);
    label.setText("HHH", juce::dontSendNotification);
    label.setColour(juce::Label::textColourId, juce::Colours::black);
    label.setFont(juce::Font(40.0f));

    const auto image = editortest::render(label, juce::Colours::white);
    editortest::saveSnapshot(image, "label_font_40_set");
    const auto ink = editortest::inkBounds(image, juce::Colours::white, 100);
    label.setLookAndFeel(nullptr);

    // The tolerance covers the difference between a fractional outline height and whole pixel
    // rows.
    EXPECT_NEAR(ink.getHeight(), inkHeightOf("HHH", 14.0f), 1.5f);
    // 40 / 14 is about 2.9, so text drawn at the label's own size would fail this by a wide
    // margin.
    EXPECT_GT(inkHeightOf("HHH", 40.0f), ink.getHeight() * 2.0f);
}

//--------------------------------------------------------------------------------------------------
namespace
{
class ComboBoxTest : public LookAndFeelTest
{
protected:
    ComboBoxTest()
    {
        // The box is destroyed before the look-and-feel, which belongs to the base class; the
        // destructor still detaches it first, as JUCE expects.
        box.setLookAndFeel(&lookAndFeel);
        box.setBounds(0, 0, 220, 40);
        // Ids count up from 1, so "2x Oversampling" has id 2. Nothing is selected yet.
        box.addItemList({"No Oversampling", "2x Oversampling"}, 1);
        box.setTextWhenNothingSelected("Pick one");
    }
    ~ComboBoxTest() override { box.setLookAndFeel(nullptr); }

    juce::Colour facePixel(const juce::Image& image) const
    {
        // Four pixels in is left of the text, which starts at 10, and half the height is clear of
        // the rounded corners.
        return image.getPixelAt(4, box.getHeight() / 2);
    }

    juce::ComboBox box;
};
} // namespace

TEST_F(ComboBoxTest, NothingSelectedShowsItsTextInCreamFromTenPixels)
{
    const auto image = editortest::render(box);
    editortest::saveSnapshot(image, "combobox_nothing_selected");

    // Only the text's part: the arrow sits at the right end, the rounded corners in the top and
    // bottom rows.
    const auto textArea = image.getClippedImage({0, 6, 150, 28});
    // The ink is measured in the clipped picture, whose top row is row 6 of the box. Moving it
    // down by 6 gives box coordinates again: row 8 of the clip is row 14 of the box.
    const auto ink = editortest::inkBounds(textArea, faceGrey, 40).translated(0, 6);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.getX(), 10);
    // Leaves up to three pixels for the blank margin before the first letter's ink.
    EXPECT_LE(ink.getX(), 13);
    EXPECT_NEAR(ink.getCentreY(), 20, 2);

    // Smoothed letter edges blend into the grey face, so one pixel of nearly pure cream is enough.
    bool sawCream = false;
    for (int x = ink.getX(); x < ink.getRight(); ++x)
        for (int y = ink.getY(); y < ink.getBottom(); ++y)
            sawCream = sawCream || editortest::coloursNear(image.getPixelAt(x, y), cream, 6);
    EXPECT_TRUE(sawCream);
}

TEST_F(ComboBoxTest, DisabledBoxIsDrawnAtHalfOpacity)
{
    box.setEnabled(false);
    const auto image = editortest::render(box, juce::Colours::white);
    editortest::saveSnapshot(image, "combobox_disabled");
    // Half way between white (255) and the face grey (0x37 = 55) is 155 in each channel; the
    // tolerance allows for rounding.
    EXPECT_TRUE(
        editortest::coloursNear(facePixel(image), juce::Colours::white.interpolatedWith(faceGrey, 0.5f), 2))
        << facePixel(image).toDisplayString(true);
}

TEST_F(ComboBoxTest, SelectedItemTextReplacesThePlaceholder)
{
    const auto empty = editortest::render(box);
    box.setSelectedId(2, juce::dontSendNotification);
    const auto selected = editortest::render(box);
    editortest::saveSnapshot(selected, "combobox_selected");

    // "2x Oversampling" is wider than "Pick one".
    const auto emptyInk = editortest::inkBounds(empty.getClippedImage({0, 0, 185, 40}), faceGrey, 40);
    // Both pictures are cut at x = 185, so the right end of the box cannot widen either
    // measurement.
    const auto selectedInk = editortest::inkBounds(selected.getClippedImage({0, 0, 185, 40}), faceGrey, 40);
    EXPECT_GT(selectedInk.getWidth(), emptyInk.getWidth() + 20);
}

//--------------------------------------------------------------------------------------------------
namespace
{
// In the cases below a highlight is expected when the item is ticked or highlighted, while the
// text colour depends on the tick alone.
struct MenuItemCase
{
    // Also names the test and its snapshot file, so it must be unique and valid in both.
    const char* name;
    bool ticked;
    bool highlighted;
    bool expectHighlight;
    juce::uint32 textColour;
};

void PrintTo(const MenuItemCase& c, std::ostream* os)
{
    *os << c.name;
}

class MenuItemTest : public LookAndFeelTest, public ::testing::WithParamInterface<MenuItemCase>
{
};
} // namespace

TEST_P(MenuItemTest, HighlightAndTextColour)
{
    const auto& c = GetParam();
    juce::PopupMenu::Item item("8x Oversampling");
    item.isTicked = c.ticked;

    juce::Image image(juce::Image::ARGB, 240, 40, true);
    {
        // The Graphics object goes out of scope before any pixel is read, so the drawing is
        // complete by then.
        juce::Graphics g(image);
        g.fillAll(juce::Colours::black);
        lookAndFeel.drawPopupMenuItemWithOptions(g, {0, 0, 240, 40}, c.highlighted, item,
                                                 juce::PopupMenu::Options());
    }
    editortest::saveSnapshot(image, juce::String("menu_item_") + c.name);

    // Inside the highlight (x + 5, y + 2 onwards) but left of the text (x + 10 onwards).
    EXPECT_EQ(image.getPixelAt(7, 20), c.expectHighlight ? faceGrey : juce::Colours::black);
    // Shows that the highlight is inset and does not fill the whole row.
    EXPECT_EQ(image.getPixelAt(2, 20), juce::Colours::black);

    // Counts only pixels close to the full text colour; smoothed edges do not match, so the
    // threshold is low.
    int matching = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 10; x < 240; ++x)
            matching +=
                editortest::coloursNear(image.getPixelAt(x, y), juce::Colour(c.textColour), 8) ? 1 : 0;
    EXPECT_GT(matching, 20) << "text pixels in 0x" << juce::String::toHexString(c.textColour);
}

INSTANTIATE_TEST_SUITE_P(Items, MenuItemTest,
                         ::testing::Values(MenuItemCase{"plain", false, false, false, 0xFFF9F5EE},
                                           MenuItemCase{"highlighted", false, true, true, 0xFFF9F5EE},
                                           MenuItemCase{"ticked", true, false, true, 0xFF43E65D},
                                           MenuItemCase{"ticked_highlighted", true, true, true, 0xFF43E65D}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LookAndFeelTest, FieldsAndMenuBackgroundAreNearBlackRoundedShapes)
{
    juce::TextEditor editor;
    juce::Image image(juce::Image::ARGB, 100, 40, true);
    {
        juce::Graphics g(image);
        // White under the field shows where the fill does not reach.
        g.fillAll(juce::Colours::white);
        lookAndFeel.fillTextEditorBackground(g, 100, 40, editor);
    }
    EXPECT_EQ(image.getPixelAt(50, 20), juce::Colour(0xFF161616));
    EXPECT_EQ(image.getPixelAt(0, 20), juce::Colours::white); // the rectangle starts at x = 1
    EXPECT_EQ(image.getPixelAt(1, 1).getRed(), 255);          // rounded corner

    juce::Image menu(juce::Image::ARGB, 120, 80, true);
    {
        juce::Graphics g(menu);
        // Drawn on an empty, transparent image, so alpha shows which pixels the background covers.
        lookAndFeel.drawPopupMenuBackgroundWithOptions(g, 120, 80, juce::PopupMenu::Options());
    }
    EXPECT_EQ(menu.getPixelAt(60, 40), juce::Colour(0xFF161616));
    EXPECT_EQ(menu.getPixelAt(0, 0).getAlpha(), 0); // transparent corner
    // The menu shape reaches the top row, while the text field's starts one pixel in.
    EXPECT_EQ(menu.getPixelAt(60, 0), juce::Colour(0xFF161616));
}
