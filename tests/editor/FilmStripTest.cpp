/*
 * Tests how a film strip is cut into frames and how the embedded pictures are decoded. The strip
 * tests encode a sheet of uniquely coloured cells as PNG, build a strip from those bytes and read
 * the cell index back from the pixels, so a wrong offset shows up as a wrong number. The tests of
 * the shared pictures run without the GUI fixture, because they check that decoding neither needs
 * nor creates a MessageManager.
 */
#include "EditorTestSupport.h"

#include "BinaryData.h"
#include "editor/FilmStrip.h"
#include "editor/PedalImages.h"

#include <thread>

using editortest::GuiTest;

namespace
{
class FilmStripTest : public GuiTest
{
protected:
    // Must stay declared before strip: members are initialised in this order, and strip reads
    // these bytes.
    juce::MemoryBlock bytes = editortest::encodePng(editortest::makeCellStrip());
    FilmStrip strip{bytes.getData(), static_cast<int>(bytes.getSize())};
};
} // namespace

// Frame 57 is column 7 of row 5, so it starts at (595, 500). Checking all four corners catches a
// shift of a single pixel, which would push a corner into a neighbouring cell or off the strip.
TEST_F(FilmStripTest, FramesAreCellsReadRowByRow)
{
    const struct
    {
        int index;
        int x, y;
    } cells[] = {{0, 0, 0}, {9, 765, 0}, {10, 0, 100}, {99, 765, 900}, {57, 595, 500}};

    for (const auto& cell : cells)
    {
        const auto frame = strip.getFrame(cell.index);
        ASSERT_TRUE(frame.isValid()) << "frame " << cell.index;
        EXPECT_EQ(frame.getWidth(), 85);
        EXPECT_EQ(frame.getHeight(), 100);
        // Every corner of the frame lies in the expected cell.
        for (auto corner : {juce::Point<int>(0, 0), {84, 0}, {0, 99}, {84, 99}})
            EXPECT_EQ(editortest::cellIndexOf(frame.getPixelAt(corner.x, corner.y)), cell.index)
                << "frame " << cell.index << " at " << corner.toString();
    }
}

TEST_F(FilmStripTest, FramesOutsideTheGridAreNull)
{
    // 100 and 109 would fall in a row below the grid. The negative values guard against integer
    // arithmetic: -1 / 10 is 0, so a check of the row alone would accept -1, while -10 gives
    // column 0 and row -1.
    for (int index : {100, 109, 250, -1, -10, -99})
        EXPECT_TRUE(strip.getFrame(index).isNull()) << "frame " << index;
}

TEST_F(FilmStripTest, FramesShareTheDecodedStripPixels)
{
    const FilmStrip other{bytes.getData(), static_cast<int>(bytes.getSize())};
    // Compares the pixel blocks themselves, not their contents: two strips built from the same
    // bytes must share one decoded picture.
    EXPECT_EQ(strip.image.getImage().getPixelData(), other.image.getImage().getPixelData());

    // A frame is a view: writing through it changes the strip seen by the next frame request.
    auto frame = strip.getFrame(42);
    // Frame 42 starts at (170, 400), so this changes that pixel of the strip. Reading it through
    // the other object shows that neither getFrame nor the second strip made a copy.
    frame.setPixelAt(0, 0, juce::Colours::red);
    EXPECT_EQ(other.getFrame(42).getPixelAt(0, 0), juce::Colours::red);
}

TEST_F(FilmStripTest, UndecodableBytesGiveNullImages)
{
    const char garbage[] = "definitely not a picture";
    const FilmStrip broken{garbage, static_cast<int>(sizeof(garbage))};
    EXPECT_TRUE(broken.image.getImage().isNull());
    for (int index : {0, 50, 99})
        EXPECT_TRUE(broken.getFrame(index).isNull());

    // The pointer is valid here and only the length is zero, a separate case from unreadable data.
    const FilmStrip empty{garbage, 0};
    EXPECT_TRUE(empty.getFrame(0).isNull());
}

TEST_F(FilmStripTest, EmbeddedKnobStripsHaveTheFrameGrid)
{
    for (auto [data, size] : {std::pair{BinaryData::drive_png, BinaryData::drive_pngSize},
                              std::pair{BinaryData::level_png, BinaryData::level_pngSize},
                              std::pair{BinaryData::gate_png, BinaryData::gate_pngSize}})
    {
        const FilmStrip knob{data, size};
        const auto picture = knob.image.getImage();
        EXPECT_EQ(picture.getWidth(), 850);
        EXPECT_EQ(picture.getHeight(), 1000);
        // A frame's bounds start at its own origin, not at its place in the strip. The last frame
        // having full size shows that the whole grid fits.
        EXPECT_EQ(knob.getFrame(99).getBounds(), juce::Rectangle<int>(0, 0, 85, 100));
    }
}

//--------------------------------------------------------------------------------------------------
// The six shared pictures are decoded by static initialisation, before main and so before any
// MessageManager exists. No GUI initialiser here on purpose.
TEST(PedalImages, AreDecodedBeforeJuceIsInitialised)
{
    // Looks the manager up without creating it; getInstance would create the very object whose
    // absence is checked. This also fails if an earlier test in the same process left one behind.
    EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);

    const struct
    {
        const char* name;
        const juce::Image& image;
        int width, height;
    } images[] = {
        {"bypassUpImage", bypassUpImage, 130, 210},
        {"bypassDownImage", bypassDownImage, 130, 210},
        {"midOffImage", midOffImage, 75, 89},
        {"midOnImage", midOnImage, 75, 89},
        {"backgroundActiveImage", backgroundActiveImage, 595, 1080},
        {"backgroundBypassImage", backgroundBypassImage, 595, 1080},
    };
    for (const auto& i : images)
    {
        ASSERT_TRUE(i.image.isValid()) << i.name;
        EXPECT_EQ(i.image.getWidth(), i.width) << i.name;
        EXPECT_EQ(i.image.getHeight(), i.height) << i.name;
    }
    // Checked again to show that using the images did not create one either.
    EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
}

TEST(PedalImages, DecodingFromMemoryNeedsNoMessageThread)
{
    juce::Image decoded;
    std::thread worker(
        [&]
        {
            decoded = juce::ImageFileFormat::loadFrom(BinaryData::mid_on_png,
                                                      static_cast<size_t>(BinaryData::mid_on_pngSize));
        });
    // The join must come before decoded is read, since the worker writes to it without a lock.
    worker.join();
    EXPECT_EQ(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
    ASSERT_TRUE(decoded.isValid());
    EXPECT_EQ(decoded.getBounds(), midOnImage.getBounds());
    // One pixel from the middle column is compared as a sample, in addition to the size.
    EXPECT_EQ(decoded.getPixelAt(37, 20), midOnImage.getPixelAt(37, 20));
}
