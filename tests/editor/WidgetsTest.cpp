/*
 * Checks the editor's knob, buttons and toggle, mostly by rendering a widget into an image and
 * sampling pixels whose colour tells which picture or shape was drawn. Knob tests feed in a strip
 * of numbered cells and turn the centre pixel back into a frame index, while button tests use
 * solid colours, one per picture slot. Fixtures built on GuiTest hold the widget and its source
 * pictures; a test sets range, value or state first and renders afterwards. Several tests also
 * save snapshots, and the last one draws the widgets with the embedded pictures for inspection by
 * eye.
 */
#include "EditorTestSupport.h"

#include "BinaryData.h"
#include "editor/AmplifierToggleButton.h"
#include "editor/ImageRotary.h"
#include "editor/PedalButton.h"
#include "editor/PedalImages.h"
#include "editor/ResizeButton.h"
#include "editor/SmallToggle.h"

#include <cmath>

using editortest::GuiTest;

namespace
{
const juce::Colour cream{0xFFF9F5EE};
const juce::Colour darkGrey{0xFF373737};
// Has to stay an array: sizeof then yields the byte count, including the terminating null, whereas
// a pointer would yield its own size.
const char garbage[] = "these bytes are no picture";

// The image is created without clearing its memory, so the clear call is what gives every pixel a
// defined value.
juce::Image solid(juce::Colour colour, int width = 40, int height = 40)
{
    juce::Image image(juce::Image::ARGB, width, height, false);
    image.clear(image.getBounds(), colour);
    return image;
}

// The background must be the colour the widget was rendered on; any other colour makes the
// untouched area count as ink.
bool isBlank(const juce::Image& image, juce::Colour background)
{
    return editortest::inkBounds(image, background, 0).isEmpty();
}

// A knob whose first set is the numbered-cell strip and whose other sets are not pictures.
class RotaryTest : public GuiTest
{
protected:
    RotaryTest() { rotary.setBounds(0, 0, 85, 100); }

    int shownFrame()
    {
        // Pixel (42, 50) is the centre of the 85 x 100 bounds set in the constructor. Changing
        // those bounds means moving this sample too.
        const auto image = editortest::render(rotary);
        return editortest::cellIndexOf(image.getPixelAt(42, 50));
    }

    // Must be declared before the knob: members are initialised in declaration order, and the
    // knob's initialiser reads this block's data and size.
    juce::MemoryBlock strip = editortest::encodePng(editortest::makeCellStrip());
    ImageRotary rotary{strip.getData(), static_cast<int>(strip.getSize()),
                       garbage,         sizeof(garbage),
                       garbage,         sizeof(garbage),
                       garbage,         sizeof(garbage)};
};

struct RangeCase
{
    // Becomes the last part of the generated test name, so it must be unique within the suite and
    // use only letters, digits and underscores.
    const char* name;
    double start, end, skew;
    // When true, the skew bends the travel outwards from the centre of the range instead of from
    // its start.
    bool symmetric;
    double value;
};

// The proportion along the knob's travel, written out independently of the framework.
void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Returns 0 to 1 for a value inside the range. For 5 in 0 to 10 with skew 0.3, p is 0.5 and the
// result is about 0.812, which is frame 80. The start and end must differ, or the division has no
// usable result.
double travel(const RangeCase& c)
{
    const double p = (c.value - c.start) / (c.end - c.start);
    if (!c.symmetric)
        return std::pow(p, c.skew);
    // Rescales p to -1 to 1 around the centre. The power is taken of the absolute value, because a
    // negative base with a fractional exponent gives NaN, and the sign is put back after it. For
    // 0.5 in -1 to 1 with skew 2, d is 0.5, its square 0.25 and the travel 0.625, which is frame
    // 62.
    const double d = 2.0 * p - 1.0;
    return (1.0 + std::pow(std::abs(d), c.skew) * (d < 0.0 ? -1.0 : 1.0)) / 2.0;
}

// RotaryTest already brings in the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring in a second one.
class RotaryFrameTest : public RotaryTest, public ::testing::WithParamInterface<RangeCase>
{
};
} // namespace

TEST_P(RotaryFrameTest, ShowsTheFrameForItsTravel)
{
    const auto& c = GetParam();
    // The range comes before the value because a slider clamps what it is given to its current
    // limits; -30 would not survive the default range.
    rotary.setRange(c.start, c.end);
    rotary.setSkewFactor(c.skew, c.symmetric);
    rotary.setValue(c.value, juce::dontSendNotification);

    // Travel 0 selects cell 0 and travel 1 cell 99. std::round takes halves away from zero, so the
    // linear middle, 49.5, expects frame 50.
    const int expected = static_cast<int>(std::round(99.0 * travel(c)));
    EXPECT_EQ(shownFrame(), expected);
}

INSTANTIATE_TEST_SUITE_P(Ranges, RotaryFrameTest,
                         ::testing::Values(RangeCase{"linear_start", 0.0, 1.0, 1.0, false, 0.0},
                                           RangeCase{"linear_middle_rounds_half_up", 0.0, 1.0, 1.0, false,
                                                     0.5},
                                           RangeCase{"linear_end", 0.0, 1.0, 1.0, false, 1.0},
                                           RangeCase{"negative_range_middle", -60.0, 0.0, 1.0, false, -30.0},
                                           RangeCase{"skewed_start", 0.0, 10.0, 0.3, false, 0.0},
                                           RangeCase{"skewed_middle", 0.0, 10.0, 0.3, false, 5.0},
                                           RangeCase{"skewed_quarter", 0.0, 10.0, 0.3, false, 2.5},
                                           RangeCase{"skewed_end", 0.0, 10.0, 0.3, false, 10.0},
                                           RangeCase{"symmetric_skew_centre", -1.0, 1.0, 2.0, true, 0.0},
                                           RangeCase{"symmetric_skew_half", -1.0, 1.0, 2.0, true, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RotaryTest, SkewFromMidPointPutsTheMidPointOnTheMiddleFrame)
{
    rotary.setRange(20.0, 20000.0);
    // The skew is computed from the current limits, so the range has to be set first. It places
    // 1000 at travel 0.5, and 49.5 rounds up to frame 50.
    rotary.setSkewFactorFromMidPoint(1000.0);
    rotary.setValue(1000.0, juce::dontSendNotification);
    EXPECT_EQ(shownFrame(), 50);
}

TEST_F(RotaryTest, InactiveKnobShowsTheSecondSet)
{
    rotary.setRange(0.0, 1.0);
    rotary.setValue(0.3, juce::dontSendNotification);
    // 99 x 0.3 is 29.7, hence frame 30. Seeing a frame here first shows that the blank result
    // below comes from the active flag and not from a knob that never paints.
    EXPECT_EQ(shownFrame(), 30);

    // The second set is not a picture: an inactive knob paints nothing.
    rotary.active = false;
    EXPECT_TRUE(isBlank(editortest::render(rotary), juce::Colours::magenta));
}

TEST_F(RotaryTest, UndecodableStripPaintsNothing)
{
    ImageRotary broken{garbage, sizeof(garbage), garbage, sizeof(garbage),
                       garbage, sizeof(garbage), garbage, sizeof(garbage)};
    broken.setBounds(0, 0, 84, 100);
    // Half of the maximum keeps the value away from the start of the range, so the check covers a
    // frame from inside the strip.
    broken.setValue(broken.getMaximum() * 0.5, juce::dontSendNotification);
    EXPECT_TRUE(isBlank(editortest::render(broken), juce::Colours::magenta));
}

TEST_F(RotaryTest, IsARotaryWithItsOwnLookAndFeelAndHoverBubble)
{
    EXPECT_EQ(rotary.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ(rotary.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ(rotary.getNumDecimalPlacesToDisplay(), 2);
    EXPECT_TRUE(rotary.isScrollWheelEnabled());
    // Compares addresses: the knob must use the look-and-feel object it holds itself, not one
    // inherited from a parent or the default.
    EXPECT_EQ(&rotary.getLookAndFeel(), &rotary.lookAndFeel);
    EXPECT_EQ(rotary.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    EXPECT_TRUE(rotary.active);
    EXPECT_TRUE(rotary.suffix.isEmpty());
}

namespace
{
struct TextCase
{
    int decimals;
    const char* suffix;
    double value;
    const char* expected;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.value << " with " << c.decimals << " decimals";
}

class RotaryTextTest : public RotaryTest, public ::testing::WithParamInterface<TextCase>
{
};
} // namespace

TEST_P(RotaryTextTest, FormatsWithDecimalsAndSuffix)
{
    const auto& c = GetParam();
    rotary.setRange(-100.0, 100.0);
    // Setting a range makes the slider work out its decimal places afresh, so the count is chosen
    // after setRange.
    rotary.setNumDecimalPlacesToDisplay(c.decimals);
    rotary.suffix = c.suffix;
    EXPECT_EQ(rotary.getTextFromValue(c.value), juce::String(c.expected));
}

// Cases are named by index because their values and suffixes contain dots, minus signs and spaces,
// which test names may not.
INSTANTIATE_TEST_SUITE_P(Values, RotaryTextTest,
                         ::testing::Values(TextCase{2, "", 5.5, "5.50"}, TextCase{2, "", 1.0, "1.00"},
                                           TextCase{1, " dB", -40.27, "-40.3 dB"}, TextCase{0, "", 2.5, "3"},
                                           TextCase{0, "", -2.5, "-3"}, TextCase{0, " dB", 7.0, "7 dB"},
                                           TextCase{3, "", 0.12345, "0.123"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

//--------------------------------------------------------------------------------------------------
namespace
{
class ButtonPictureTest : public GuiTest
{
protected:
    const juce::Colour first = juce::Colours::red;
    const juce::Colour second = juce::Colours::lime;
    // Fills the third and fourth picture slots, so a button that wrongly drew one of them would
    // show blue and fail the comparison.
    const juce::Colour unused = juce::Colours::blue;

    static juce::Colour centreOf(juce::Component& c)
    {
        return editortest::render(c).getPixelAt(c.getWidth() / 2, c.getHeight() / 2);
    }
};
} // namespace

TEST_F(ButtonPictureTest, FootswitchShowsThePressedPictureOnlyWhileHeld)
{
    PedalButton footswitch(solid(first), solid(second), solid(unused), solid(unused));
    footswitch.setBounds(0, 0, 65, 105);
    EXPECT_TRUE(footswitch.getToggleState());
    EXPECT_EQ(centreOf(footswitch), first);

    // Switching the state off leaves the first picture in place: only holding the mouse button
    // changes it. It also means the click below ends with the state on.
    footswitch.setToggleState(false, juce::dontSendNotification);
    EXPECT_EQ(centreOf(footswitch), first);

    editortest::MouseHarness mouse(footswitch);
    mouse.moveTo({30.0f, 50.0f});
    mouse.press({30.0f, 50.0f});
    // Stops the test here if the press did not register, since the picture check that follows
    // would then say nothing about the held state.
    ASSERT_TRUE(footswitch.isMouseButtonDown());
    EXPECT_EQ(centreOf(footswitch), second);

    mouse.release({30.0f, 50.0f});
    EXPECT_EQ(centreOf(footswitch), first);
    EXPECT_TRUE(footswitch.getToggleState()); // the click toggled it back on
}

TEST_F(ButtonPictureTest, MidsSwitchShowsThePictureForItsStateAndNoBubble)
{
    AmplifierToggleButton mids(solid(first), solid(second), solid(unused), solid(unused));
    mids.setBounds(0, 0, 37, 44);
    EXPECT_TRUE(mids.getToggleState());
    EXPECT_EQ(centreOf(mids), first);

    mids.setToggleState(false, juce::sendNotification);
    // Unlike the footswitch, this button picks its picture from the toggle state, with no mouse
    // involved.
    EXPECT_EQ(centreOf(mids), second);

    // The editor sets no texts, so entering creates no bubble (one would be a desktop window).
    editortest::MouseHarness mouse(mids);
    mouse.moveTo({18.0f, 20.0f});
    EXPECT_EQ(mids.bubble, nullptr);
    // Entering does not reach the button's own handler, so its over state stays off.
    EXPECT_FALSE(mids.isOver());
}

TEST_F(ButtonPictureTest, PicturesAreFittedCentredKeepingTheirAspect)
{
    // A square picture in a tall button is scaled to its width and centred vertically.
    PedalButton footswitch(solid(first, 20, 20), solid(second), solid(unused), solid(unused));
    // The 20 x 20 picture grows threefold to 60 x 60 and leaves (100 - 60) / 2 = 20 rows above and
    // below. Row 10 is therefore background, and row 21 lies just inside the picture.
    footswitch.setBounds(0, 0, 60, 100);
    const auto image = editortest::render(footswitch);
    EXPECT_EQ(image.getPixelAt(30, 50), first);
    EXPECT_EQ(image.getPixelAt(30, 10), juce::Colours::magenta);
    EXPECT_EQ(image.getPixelAt(30, 21), first);
}

//--------------------------------------------------------------------------------------------------
namespace
{
class SmallToggleTest : public GuiTest
{
protected:
    SmallToggleTest() { toggle.setBounds(0, 0, 30, 15); }

    juce::Image draw() { return editortest::render(toggle, juce::Colours::black); }

    // Allows a difference of 6 so that smoothed edges and blending roundoff do not fail a sample.
    static bool near(const juce::Image& image, int x, int y, juce::Colour colour)
    {
        return editortest::coloursNear(image.getPixelAt(x, y), colour, 6);
    }

    // What cream at half opacity looks like over black. It holds only because draw() renders on
    // black.
    const juce::Colour halfCream = juce::Colours::black.interpolatedWith(cream, 0.5f);
    SmallToggle toggle;
};
} // namespace

TEST_F(SmallToggleTest, ShownOffIsAnOutlineWithACreamKnobOnTheLeft)
{
    // With the inversion set, a toggle state of true is drawn as off, so the state and the
    // expected look are opposites in this test and the next.
    toggle.inverted = true;
    toggle.setToggleState(true, juce::dontSendNotification);
    const auto image = draw();
    editortest::saveSnapshot(image, "small_toggle_inverted_on");

    // Outline of (1, 1, 28, 13), two pixels thick, around an empty track.
    EXPECT_TRUE(near(image, 15, 1, cream));
    // The outline's box covers rows 1 to 13 and columns 1 to 28, so this sample and the next sit
    // on its last row and last column.
    EXPECT_TRUE(near(image, 15, 13, cream));
    EXPECT_TRUE(near(image, 28, 7, cream));
    EXPECT_TRUE(near(image, 20, 7, juce::Colours::black));
    EXPECT_TRUE(near(image, 0, 0, juce::Colours::black));
    // A 9 x 9 knob at (3, 3): filled to its edges, nothing just beyond them.
    EXPECT_TRUE(near(image, 7, 7, cream));
    // The knob covers columns and rows 3 to 11. Samples at 4 and 10 lie one pixel inside its
    // edges, and column 13 lies beyond it in the empty track.
    EXPECT_TRUE(near(image, 4, 7, cream));
    EXPECT_TRUE(near(image, 10, 7, cream));
    EXPECT_TRUE(near(image, 13, 7, juce::Colours::black));
    EXPECT_TRUE(near(image, 7, 4, cream));
    EXPECT_TRUE(near(image, 7, 10, cream));
}

TEST_F(SmallToggleTest, ShownOnIsAFilledTrackWithADarkKnobOnTheRight)
{
    toggle.inverted = true;
    toggle.setToggleState(false, juce::dontSendNotification);
    const auto image = draw();
    editortest::saveSnapshot(image, "small_toggle_inverted_off");

    EXPECT_TRUE(near(image, 8, 7, cream));
    EXPECT_TRUE(near(image, 15, 7, cream));
    EXPECT_TRUE(near(image, 0, 0, juce::Colours::black)); // corner 7 rounds it off
    // An 11 x 11 dark knob at (17, 2).
    EXPECT_TRUE(near(image, 22, 7, darkGrey));
    // The knob covers columns 17 to 27 and rows 2 to 12, so these samples are one pixel inside
    // each edge. Column 16 and row 1, checked last, must still show the track.
    EXPECT_TRUE(near(image, 18, 7, darkGrey));
    EXPECT_TRUE(near(image, 26, 7, darkGrey));
    EXPECT_TRUE(near(image, 22, 3, darkGrey));
    EXPECT_TRUE(near(image, 22, 11, darkGrey));
    EXPECT_TRUE(near(image, 16, 7, cream));
    EXPECT_TRUE(near(image, 22, 1, cream));
}

TEST_F(SmallToggleTest, NotInvertedFollowsTheToggleState)
{
    // The inversion is left at its default, so true gives the dark right-hand knob and false the
    // cream left-hand one.
    toggle.setToggleState(true, juce::dontSendNotification);
    EXPECT_TRUE(near(draw(), 22, 7, darkGrey));
    toggle.setToggleState(false, juce::dontSendNotification);
    EXPECT_TRUE(near(draw(), 7, 7, cream));
    EXPECT_TRUE(near(draw(), 20, 7, juce::Colours::black));
}

TEST_F(SmallToggleTest, DisabledDrawsCreamAtHalfOpacityButTheDarkKnobOpaque)
{
    toggle.setEnabled(false);

    toggle.setToggleState(false, juce::dontSendNotification);
    auto image = draw();
    editortest::saveSnapshot(image, "small_toggle_disabled_off");
    EXPECT_TRUE(near(image, 7, 7, halfCream));
    EXPECT_TRUE(near(image, 15, 1, halfCream));

    toggle.setToggleState(true, juce::dontSendNotification);
    image = draw();
    editortest::saveSnapshot(image, "small_toggle_disabled_on");
    EXPECT_TRUE(near(image, 8, 7, halfCream));
    // At half opacity over black the grey 0x37 would drop to about 0x1B, well outside the
    // tolerance, so this sample does tell an opaque knob from a faded one.
    EXPECT_TRUE(near(image, 22, 7, darkGrey));
}

//--------------------------------------------------------------------------------------------------
TEST_F(GuiTest, ImageButtonDrawsInsetAndFadesWhenDisabled)
{
    SimpleImageButton button;
    button.image = solid(juce::Colours::red, 10, 10);
    button.setBounds(0, 0, 20, 20);

    auto image = editortest::render(button, juce::Colours::white);
    EXPECT_EQ(image.getPixelAt(0, 0), juce::Colours::white);
    // The 10 x 10 picture is stretched over pixels 1 to 18 of the 20 x 20 button, leaving a
    // one-pixel border where the white background shows.
    EXPECT_EQ(image.getPixelAt(1, 1), juce::Colours::red);
    EXPECT_EQ(image.getPixelAt(18, 18), juce::Colours::red);
    EXPECT_EQ(image.getPixelAt(19, 19), juce::Colours::white);

    button.setEnabled(false);
    image = editortest::render(button, juce::Colours::white);
    // Red at half opacity over white; the tolerance of 2 absorbs rounding in the blend.
    EXPECT_TRUE(editortest::coloursNear(image.getPixelAt(10, 10),
                                        juce::Colours::white.interpolatedWith(juce::Colours::red, 0.5f), 2));
}

TEST_F(GuiTest, ResizeButtonCarriesTheResizeIcon)
{
    ResizeButton button;
    // No picture is handed in, so the button must have loaded its icon while being constructed.
    // The size checks below need a valid image.
    ASSERT_TRUE(button.image.isValid());
    EXPECT_EQ(button.image.getWidth(), 96);
    EXPECT_EQ(button.image.getHeight(), 96);
    EXPECT_EQ(button.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    button.setBounds(0, 0, 48, 48);
    const auto image = editortest::render(button, juce::Colour(0xFF202020));
    editortest::saveSnapshot(image, "resize_button");
    EXPECT_FALSE(isBlank(image, juce::Colour(0xFF202020)));
}

//--------------------------------------------------------------------------------------------------
// Every widget with the embedded pictures, written out so that they can be looked at.
TEST_F(GuiTest, SnapshotsOfTheWidgetsWithTheEmbeddedPictures)
{
    const struct
    {
        const char* name;
        const char* data;
        int size;
    } knobs[] = {{"drive", BinaryData::drive_png, BinaryData::drive_pngSize},
                 {"level", BinaryData::level_png, BinaryData::level_pngSize},
                 {"gate", BinaryData::gate_png, BinaryData::gate_pngSize}};
    for (const auto& knob : knobs)
    {
        // The same picture serves all four sets, so the snapshots do not depend on which set the
        // knob selects.
        ImageRotary rotary(knob.data, knob.size, knob.data, knob.size, knob.data, knob.size, knob.data,
                           knob.size);
        rotary.setBounds(0, 0, 84, 100);
        for (double value : {0.0, 0.5, 1.0})
        {
            rotary.setRange(0.0, 1.0);
            rotary.setValue(value, juce::dontSendNotification);
            const auto image = editortest::render(rotary, juce::Colour(0xFF6B1626));
            EXPECT_FALSE(isBlank(image, juce::Colour(0xFF6B1626)));
            // Gives names such as knob_drive_0.5, one for each knob and value, so no snapshot
            // overwrites another.
            editortest::saveSnapshot(image, juce::String("knob_") + knob.name + "_" + juce::String(value, 1));
        }
    }

    PedalButton footswitch(bypassUpImage, bypassDownImage, bypassUpImage, bypassDownImage);
    footswitch.setBounds(0, 0, 130, 210);
    editortest::saveSnapshot(editortest::render(footswitch), "footswitch_up");
    {
        // The harness lives only in this block, so it is gone before the next widget is drawn, and
        // the button is released before that.
        editortest::MouseHarness mouse(footswitch);
        mouse.press({65.0f, 105.0f});
        editortest::saveSnapshot(editortest::render(footswitch), "footswitch_pressed");
        mouse.release({65.0f, 105.0f});
    }

    AmplifierToggleButton mids(midOnImage, midOffImage, midOnImage, midOffImage);
    mids.setBounds(0, 0, 74, 88);
    editortest::saveSnapshot(editortest::render(mids), "mids_on");
    mids.setToggleState(false, juce::dontSendNotification);
    editortest::saveSnapshot(editortest::render(mids), "mids_off");

    SmallToggle mono;
    mono.inverted = true;
    mono.setBounds(0, 0, 60, 30);
    for (bool state : {true, false})
    {
        mono.setToggleState(state, juce::dontSendNotification);
        // The names follow the toggle state, not the look: because of the inversion, "mono" is the
        // outlined drawing with the knob on the left.
        editortest::saveSnapshot(editortest::render(mono, juce::Colour(0xFF141316)),
                                 juce::String("mono_stereo_") + (state ? "mono" : "stereo"));
    }
}
