/*
 * Checks the pedal's pictures in three places: freshly written by the artwork tool, stored in the
 * images folder and embedded in the binary. Whole pictures are compared by their mean channel
 * difference, while knob strips are cut into frames and the pointer's angle is measured from its
 * bright pixels. Further tests use the shared decoded images to check that the switches and the
 * indicator light fit the background. The last test lays the widgets over each background, saves a
 * snapshot and checks that the knobs were painted. Tests that run the tool or use components need
 * the GUI fixture; the others work on images alone.
 */
#include "EditorTestSupport.h"

#include "BinaryData.h"
#include "editor/AmplifierToggleButton.h"
#include "editor/ImageRotary.h"
#include "editor/PedalButton.h"
#include "editor/PedalImages.h"
#include "editor/SmallToggle.h"
#include "tools/artwork/Artwork.h"

#include <cmath>

using editortest::GuiTest;

namespace
{
// File names shared by the tool's output folder and the stored folder. A picture is compared only
// if it is listed here.
const char* const pictureNames[] = {"background_active.png",
                                    "background_bypass.png",
                                    "bypass_up.png",
                                    "bypass_down.png",
                                    "mid_on.png",
                                    "mid_off.png",
                                    "drive.png",
                                    "level.png",
                                    "gate.png",
                                    "logo.png",
                                    "resize_icon.png"};

// A file that cannot be read or decoded gives a null image of size 0 x 0 instead of an error, so
// callers have to check validity or size before they trust any pixel.
juce::Image load(const juce::File& file)
{
    return juce::ImageFileFormat::loadFrom(file);
}

juce::File committed(const char* name)
{
    return juce::File(VELMORA_IMAGES_DIR).getChildFile(name);
}

// Mean absolute difference per channel, 0 to 255.
double meanDifference(const juce::Image& a, const juce::Image& b)
{
    double sum = 0.0;
    // The size of a drives the loop and b is read at the same coordinates, so both need equal
    // sizes. Pixels read outside b would count as transparent black and distort the mean.
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y);
            const auto q = b.getPixelAt(x, y);
            sum += std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen()) +
                   std::abs(p.getBlue() - q.getBlue()) + std::abs(p.getAlpha() - q.getAlpha());
        }
    // Dividing by four channels per pixel makes the result independent of the picture's size: if
    // every pixel differs by 4 in red alone, the mean is 1.0. For an empty image this is 0/0, a
    // NaN, which fails less-than and greater-than expectations alike.
    return sum / (4.0 * a.getWidth() * a.getHeight());
}

// The pointer's direction in one knob frame, in degrees clockwise from twelve o'clock, found from
// the bright pointer pixels in the ring between the cap and the knurled rim.
double measuredPointerDegrees(const juce::Image& frame)
{
    double sx = 0.0, sy = 0.0;
    int count = 0;
    for (int y = 0; y < frame.getHeight(); ++y)
        for (int x = 0; x < frame.getWidth(); ++x)
        {
            // Adding 0.5 measures from the pixel's centre. Without it, every offset would lean
            // half a pixel up and to the left, and the angle with it.
            const double dx = x + 0.5 - artwork::knobCentreX;
            const double dy = y + 0.5 - artwork::knobCentreY;
            const double r = std::hypot(dx, dy);
            const auto p = frame.getPixelAt(x, y);
            // The radius limits keep out bright pixels elsewhere on the knob, and the alpha limit
            // drops soft, half-transparent edges. Brightness is the largest colour channel over
            // 255, so 0.75 asks for a channel of at least 192.
            if (r >= 24.0 && r <= 28.0 && p.getAlpha() > 200 && p.getBrightness() > 0.75f)
            {
                sx += dx;
                sy += dy;
                ++count;
            }
        }
    // With no pointer pixel there is no direction. NaN makes the caller's EXPECT_NEAR fail,
    // whereas 0 would pass as a pointer at twelve o'clock.
    if (count == 0)
        return std::nan("");
    // The sums need no division by count, since only their direction matters. Image y grows
    // downwards, so -sy points up, and passing x first measures clockwise from the top: sums (0,
    // -10) give 0 degrees and (10, 0) give 90. The jump from 180 to -180 lies at the bottom,
    // outside the sweep of -150 to 150.
    return juce::radiansToDegrees(std::atan2(sx, -sy));
}

// The ASSERT macros need a void function and leave only this helper, so a caller's loop still goes
// on to the next strip. A null image stops at the width check.
void expectKnobFrameLayout(const juce::Image& strip, const juce::String& name)
{
    ASSERT_EQ(strip.getWidth(), artwork::frameWidth * artwork::stripColumns) << name;
    ASSERT_EQ(strip.getHeight(), artwork::frameHeight * artwork::stripRows) << name;
    for (int index = 0; index < 100; ++index)
    {
        // Frames run row by row: index 57 is column 7 of row 5. The clipped image has its own
        // origin, so the measuring code can use coordinates relative to the frame.
        const auto frame =
            strip.getClippedImage({(index % 10) * artwork::frameWidth, (index / 10) * artwork::frameHeight,
                                   artwork::frameWidth, artwork::frameHeight});
        // A hundred frames make 99 steps: frame 0 is at -150 degrees, frame 33 at -50 and frame 99
        // at 150. Neighbours are about 3.03 degrees apart, so the tolerance of 3 stays just below
        // one frame.
        const double expected = -150.0 + 300.0 * index / 99.0;
        EXPECT_NEAR(measuredPointerDegrees(frame), expected, 3.0) << name << " frame " << index;
        // Transparent corners: the knob sits on whatever the background prints around it.
        EXPECT_EQ(frame.getPixelAt(0, 0).getAlpha(), 0) << name << " frame " << index;
    }
}

class ArtworkTest : public GuiTest
{
protected:
    // Runs the tool on a new temporary folder and hands that folder to the caller, who deletes it.
    // EXPECT is used because ASSERT cannot return from a function with a result, so a failed run
    // still returns the folder and shows up again when its pictures do not load.
    static juce::File generate()
    {
        // This only picks an unused name; nothing exists there until the tool writes it.
        const auto folder = juce::File::createTempFile("velmora-artwork");
        juce::ChildProcess tool;
        EXPECT_TRUE(tool.start(juce::StringArray{VELMORA_ARTWORK_TOOL, folder.getFullPathName()},
                               juce::ChildProcess::wantStdErr));
        // The limit is in milliseconds, so the tool has two minutes.
        EXPECT_TRUE(tool.waitForProcessToFinish(120000));
        EXPECT_EQ(tool.getExitCode(), 0u);
        return folder;
    }
};
} // namespace

TEST_F(ArtworkTest, GeneratorReproducesTheCommittedPictures)
{
    const auto folder = generate();
    for (const char* name : pictureNames)
    {
        const auto fresh = load(folder.getChildFile(name));
        const auto stored = load(committed(name));
        ASSERT_TRUE(fresh.isValid()) << name;
        ASSERT_TRUE(stored.isValid()) << name;
        EXPECT_EQ(fresh.getBounds(), stored.getBounds()) << name;
        // EXPECT_EQ does not end the test, so the sizes are tested again before the pixel
        // comparison, which needs them equal.
        if (fresh.getBounds() == stored.getBounds())
        {
            EXPECT_LT(meanDifference(fresh, stored), 1.0) << name;
        }
    }

    for (const char* strip : {"drive.png", "level.png", "gate.png"})
        expectKnobFrameLayout(load(folder.getChildFile(strip)), juce::String("generated ") + strip);

    folder.deleteRecursively();
}

TEST(Artwork, EmbeddedPicturesHaveTheirSizes)
{
    const struct
    {
        const char* data;
        int size;
        int width, height;
        bool transparent;
    } pictures[] = {
        {BinaryData::background_active_png, BinaryData::background_active_pngSize, 595, 1080, false},
        {BinaryData::background_bypass_png, BinaryData::background_bypass_pngSize, 595, 1080, false},
        {BinaryData::bypass_up_png, BinaryData::bypass_up_pngSize, 130, 210, false},
        {BinaryData::bypass_down_png, BinaryData::bypass_down_pngSize, 130, 210, false},
        {BinaryData::mid_on_png, BinaryData::mid_on_pngSize, 75, 89, false},
        {BinaryData::mid_off_png, BinaryData::mid_off_pngSize, 75, 89, false},
        {BinaryData::drive_png, BinaryData::drive_pngSize, 850, 1000, true},
        {BinaryData::level_png, BinaryData::level_pngSize, 850, 1000, true},
        {BinaryData::gate_png, BinaryData::gate_pngSize, 850, 1000, true},
        {BinaryData::logo_png, BinaryData::logo_pngSize, 256, 256, true},
        {BinaryData::resize_icon_png, BinaryData::resize_icon_pngSize, 96, 96, true},
    };
    for (const auto& p : pictures)
    {
        const auto image = juce::ImageFileFormat::loadFrom(p.data, static_cast<size_t>(p.size));
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), p.width);
        EXPECT_EQ(image.getHeight(), p.height);
        // Only the top left pixel is looked at, and only an alpha of exactly 0 counts as
        // transparent. The flag works both ways: an opaque picture that gains a clear corner fails
        // too.
        EXPECT_EQ(image.getPixelAt(0, 0).getAlpha() == 0, p.transparent) << p.width << "x" << p.height;
    }
}

// An hour on the dial is 30 degrees, so -150, which equals 210, is seven o'clock and 150 is five
// o'clock.
TEST(Artwork, CommittedKnobStripsSweepFromSevenToFiveOClock)
{
    for (const char* strip : {"drive.png", "level.png", "gate.png"})
        expectKnobFrameLayout(load(committed(strip)), juce::String("committed ") + strip);
}

TEST(Artwork, BackgroundsDifferOnlyInTheIndicatorLight)
{
    const auto& lit = backgroundActiveImage;
    const auto& dark = backgroundBypassImage;
    ASSERT_EQ(lit.getBounds(), dark.getBounds());

    // Grows into the bounding box of all differing pixels, so a single stray difference far from
    // the light is enough to break the size or position limits below.
    juce::Rectangle<int> changed;
    for (int y = 0; y < lit.getHeight(); ++y)
        for (int x = 0; x < lit.getWidth(); ++x)
            if (lit.getPixelAt(x, y) != dark.getPixelAt(x, y))
                changed =
                    changed.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1) : changed.getUnion({x, y, 1, 1});

    // A round light with its glow, between the knobs and the footswitch.
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_LT(changed.getWidth(), 110);
    EXPECT_LT(changed.getHeight(), 110);
    // The glow may reach up to 10 pixels into the knob area above and the footswitch area below.
    EXPECT_GT(changed.getY(), artwork::gateKnobArea.getBottom() - 10);
    EXPECT_LT(changed.getBottom(), artwork::footswitchArea.getY() + 10);

    const auto centre = changed.getCentre();
    EXPECT_GT(lit.getPixelAt(centre.x, centre.y).getBrightness(),
              dark.getPixelAt(centre.x, centre.y).getBrightness() + 0.3f);
}

TEST(Artwork, SwitchPicturesMatchTheBackgroundWhereTheEditorPlacesThem)
{
    // The editor draws the footswitch and the mids switch over the background at these places;
    // their resting pictures must be the background's own pixels there.
    const auto footswitchInBackground = backgroundActiveImage.getClippedImage(artwork::footswitchArea);
    // The same limit is used from both sides: the resting picture must stay below it and the
    // pressed one above, so swapped pictures fail.
    EXPECT_LT(meanDifference(footswitchInBackground, bypassUpImage), 0.5);
    EXPECT_GT(meanDifference(footswitchInBackground, bypassDownImage), 0.5);

    // Keeps the area's top left corner but takes the picture's size, so both images cover the same
    // pixels.
    const auto midsInBackground = backgroundActiveImage.getClippedImage(
        artwork::midsSwitchArea.withSize(midOnImage.getWidth(), midOnImage.getHeight()));
    EXPECT_LT(meanDifference(midsInBackground, midOnImage), 0.5);
    EXPECT_GT(meanDifference(midsInBackground, midOffImage), 0.5);
}

// The pedal as the editor shows it at twice the design size: background, knobs, switches.
TEST_F(GuiTest, SnapshotOfThePedalWithItsWidgetsInPlace)
{
    for (bool active : {true, false})
    {
        juce::Component pedal;
        pedal.setBounds(0, 0, 595, 1080);
        ImageRotary drive(BinaryData::drive_png, BinaryData::drive_pngSize, BinaryData::drive_png,
                          BinaryData::drive_pngSize, BinaryData::drive_png, BinaryData::drive_pngSize,
                          BinaryData::drive_png, BinaryData::drive_pngSize);
        ImageRotary level(BinaryData::level_png, BinaryData::level_pngSize, BinaryData::level_png,
                          BinaryData::level_pngSize, BinaryData::level_png, BinaryData::level_pngSize,
                          BinaryData::level_png, BinaryData::level_pngSize);
        ImageRotary gate(BinaryData::gate_png, BinaryData::gate_pngSize, BinaryData::gate_png,
                         BinaryData::gate_pngSize, BinaryData::gate_png, BinaryData::gate_pngSize,
                         BinaryData::gate_png, BinaryData::gate_pngSize);
        PedalButton footswitch(bypassUpImage, bypassDownImage, bypassUpImage, bypassDownImage);
        AmplifierToggleButton mids(midOnImage, midOffImage, midOnImage, midOffImage);
        SmallToggle mono;
        mono.inverted = true;

        // Children added later are painted on top, so the order of this table is also the stacking
        // order.
        const std::pair<juce::Component*, juce::Rectangle<int>> placed[] = {
            {&drive, artwork::driveKnobArea}, {&level, artwork::levelKnobArea},
            {&gate, artwork::gateKnobArea},   {&footswitch, artwork::footswitchArea},
            {&mids, artwork::midsSwitchArea}, {&mono, {266, 50, 60, 30}},
        };
        for (auto [component, area] : placed)
        {
            component->setBounds(area);
            pedal.addAndMakeVisible(component);
        }
        drive.setValue(7.0, juce::dontSendNotification);
        level.setValue(5.0, juce::dontSendNotification);
        gate.setValue(2.0, juce::dontSendNotification);
        mids.setToggleState(active, juce::dontSendNotification);
        mono.setToggleState(active, juce::dontSendNotification);

        juce::Image image(juce::Image::ARGB, 595, 1080, true);
        {
            // The inner scope ends the Graphics before the image is saved and read, so all drawing
            // has reached the pixels by then.
            juce::Graphics g(image);
            g.drawImageWithin(active ? backgroundActiveImage : backgroundBypassImage, 0, 0, 595, 1080,
                              juce::RectanglePlacement::centred);
            pedal.paintEntireComponent(g, true);
        }
        editortest::saveSnapshot(image, active ? "pedal_active" : "pedal_bypassed");

        // The knobs cover their painted scales without hiding them.
        for (auto area : {artwork::driveKnobArea, artwork::levelKnobArea, artwork::gateKnobArea})
            EXPECT_NE(image.getPixelAt(area.getCentreX(), area.getY() + 44),
                      backgroundActiveImage.getPixelAt(area.getCentreX(), area.getY() + 44));
        // The widgets are locals that the pedal does not own, so they are detached before they go
        // out of scope.
        pedal.removeAllChildren();
    }
}
