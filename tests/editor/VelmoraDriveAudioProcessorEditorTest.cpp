/*
 * Exercises the plugin editor together with a real processor. The fixture creates the processor,
 * opens and closes editors on it, and answers the version check from a local server. Tests act
 * from outside, through mouse clicks, parameter changes, state properties, bus layouts and
 * preparation calls, and then look at the controls, the parameters, the stored state or the
 * rendered window. Some effects arrive only through the message loop, so those tests drain it
 * before checking, and several first check that nothing has changed yet. An editor must be gone
 * before its processor is, and a reference to an editor lasts only until the next open or close.
 */
#include "EditorTestSupport.h"

#include "editor/PedalImages.h"
#include "editor/VelmoraDriveAudioProcessorEditor.h"
#include "tests/web/ScreenTestSupport.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>
#include <thread>

// Hands out references to the live members, so a change made through them acts on the open editor,
// and they dangle once it closes. The remembered mono state is returned as a copy.
struct VelmoraDriveAudioProcessorEditorTestAccess
{
    using Editor = VelmoraDriveAudioProcessorEditor;

    static PedalButton& footswitch(Editor& e) { return e.footswitch; }
    static AmplifierToggleButton& mids(Editor& e) { return e.midsToggle; }
    static SmallToggle& monoSwitch(Editor& e) { return e.monoStereoToggle; }
    static ImageRotary& drive(Editor& e) { return e.driveKnob; }
    static ImageRotary& level(Editor& e) { return e.levelKnob; }
    static juce::TextButton& feedback(Editor& e) { return e.feedbackButton; }
    static juce::Label& monoLabel(Editor& e) { return e.monoLabel; }
    static juce::Label& stereoLabel(Editor& e) { return e.stereoLabel; }
    static BugReportScreen& feedbackScreen(Editor& e) { return e.bugReportScreen; }
    static VersionStatusScreen& updateScreen(Editor& e) { return e.versionStatusScreen; }
    static juce::ComboBox& oversamplingBox(Editor& e) { return e.oversamplingBox; }
    static juce::Label& oversamplingLabel(Editor& e) { return e.oversamplingLabel; }
    static ResizeButton& resizeButton(Editor& e) { return e.resizeButton; }
    static juce::Value& interfaceScale(Editor& e) { return e.interfaceScale; }
    static bool savedMonoState(Editor& e) { return e.savedMonoState; }

    // Back to front, the children that the editor itself adds.
    static std::vector<juce::Component*> ownChildrenInOrder(Editor& e)
    {
        // The order is the expectation itself: the first test compares it with the child indices.
        // The resize button is left out because it has no parent.
        return {&e.footswitch,       &e.driveKnob,       &e.gateKnob,           &e.levelKnob,
                &e.midsToggle,       &e.feedbackButton,  &e.aboutLabel,         &e.oversamplingLabel,
                &e.oversamplingBox,  &e.inputModeLabel,  &e.monoLabel,          &e.stereoLabel,
                &e.monoStereoToggle, &e.bugReportScreen, &e.versionStatusScreen};
    }
};

namespace velmora::test
{
namespace
{
using Access = VelmoraDriveAudioProcessorEditorTestAccess;
using Editor = VelmoraDriveAudioProcessorEditor;

const std::string versionPath{"/api/version/current"};

HttpResponse reporting(const std::string& version)
{
    // The text is put between the quotes unescaped, so it must not contain quotes or backslashes.
    // For "1.2.0" the body is {"version_string":"1.2.0"}.
    return {200, R"({"version_string":")" + version + R"("})"};
}

double meanDifference(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    // The result is the average difference per colour channel, from 0 to 255, with alpha left out.
    // One pixel that differs by 30 in red alone gives 30 / 3 = 10. The area must not be empty,
    // since its size is the divisor.
    double sum = 0.0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt(x, y);
            const auto q = b.getPixelAt(x, y);
            sum += std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen()) +
                   std::abs(p.getBlue() - q.getBlue());
        }
    return sum / (3.0 * area.getWidth() * area.getHeight());
}

// The background picture alone, fitted into a window as the editor fits it.
juce::Image backgroundIn(const juce::Image& background, int width, int height)
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    // Black fills any strip that the picture leaves free when its aspect ratio differs from the
    // window's.
    g.fillAll(juce::Colours::black);
    g.drawImageWithin(background, 0, 0, width, height, juce::RectanglePlacement::centred);
    return image;
}

// Where the two backgrounds differ (the indicator light), in background pixels.
juce::Rectangle<int> lightArea()
{
    const auto& a = backgroundActiveImage;
    const auto& b = backgroundBypassImage;
    // Starts with the limits inside out, so the first differing pixel sets all four. If none
    // differs, right stays at -1 and the result is an empty rectangle.
    int left = a.getWidth(), top = a.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (!editortest::coloursNear(a.getPixelAt(x, y), b.getPixelAt(x, y), 40))
            {
                left = juce::jmin(left, x);
                right = juce::jmax(right, x);
                top = juce::jmin(top, y);
                bottom = juce::jmax(bottom, y);
            }
    // The limits are inclusive, hence the + 1: columns 10 to 14 make a width of 5.
    return right < 0 ? juce::Rectangle<int>()
                     : juce::Rectangle<int>(left, top, right - left + 1, bottom - top + 1);
}

// The third value keeps a window that resembles neither picture from passing as one of them.
enum class Background
{
    active,
    bypass,
    unclear
};

// Lets GoogleTest print the name in a failure message instead of a number.
std::ostream& operator<<(std::ostream& out, Background b)
{
    return out << (b == Background::active ? "active" : b == Background::bypass ? "bypass" : "unclear");
}

// Which background a rendered window shows, judged by the indicator light alone.
Background backgroundShown(const juce::Image& window)
{
    const auto w = window.getWidth();
    const auto h = window.getHeight();
    // Uses the same centred fit as backgroundIn, so the light's area lands where that function
    // paints it.
    const auto toWindow = juce::RectanglePlacement(juce::RectanglePlacement::centred)
                              .getTransformToFit(backgroundActiveImage.getBounds().toFloat(),
                                                 juce::Rectangle<float>(0.0f, 0.0f, float(w), float(h)));
    const auto area = lightArea().toFloat().transformedBy(toWindow).getSmallestIntegerContainer();
    // With an empty area the mean below would divide by zero.
    if (area.isEmpty())
        return Background::unclear;

    // Only the light is compared, because the rest of the two pictures is nearly alike and would
    // drown the difference.
    const double toActive = meanDifference(window, backgroundIn(backgroundActiveImage, w, h), area);
    const double toBypass = meanDifference(window, backgroundIn(backgroundBypassImage, w, h), area);
    // One picture must match at least four times better than the other. Differences of 2 and 30
    // give a clear answer, as 2 < 7.5; 10 and 30 do not, and neither do two equal values.
    if (toActive < 0.25 * toBypass)
        return Background::active;
    if (toBypass < 0.25 * toActive)
        return Background::bypass;
    return Background::unclear;
}

juce::Rectangle<int> windowAreaOf(juce::Component& editor, juce::Component& child)
{
    // The editor scales its children with a transform, which getBounds() leaves out. Converting
    // the local bounds applies it and rounds outwards to whole pixels.
    return editor.getLocalArea(&child, child.getLocalBounds());
}

// A processor and its editors, with the version check answered by the local server and the
// user's folders in a temporary home.
class EditorTest : public ScreenTest
{
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        // A skip or fatal failure in the base class does not stop this function by itself.
        // TearDown copes with the members left null.
        if (IsSkipped() || HasFatalFailure())
            return;
        // Set before the processor exists, so no version check can run ahead of the answer. Tests
        // that need another version replace it before opening an editor.
        server.setResponse(versionPath, reporting("1.1.0"));
        processor = std::make_unique<VelmoraDriveAudioProcessor>();
    }

    void TearDown() override
    {
        // The editor refers to the processor, so it has to go first.
        editor.reset();
        processor.reset();
        ScreenTest::TearDown();
    }

    Editor& open()
    {
        // Closes the old editor before the new one is made. The next line alone would create the
        // new one first, and two would exist for a moment.
        editor.reset();
        editor.reset(processor->createEditor());
        auto* typed = dynamic_cast<Editor*>(editor.get());
        EXPECT_NE(typed, nullptr) << "createEditor made another kind of editor";
        return *typed;
    }

    void close() { editor.reset(); }

    // A ValueTree is a handle to shared data, so writing to the returned copy changes the
    // processor's state. A handle taken before a state load keeps pointing at the old tree.
    juce::ValueTree state() { return processor->apvts.state; }

    float parameter(const char* id) { return processor->apvts.getRawParameterValue(id)->load(); }

    void setParameter(const char* id, float plainValue)
    {
        auto* p = processor->apvts.getParameter(id);
        // Takes the route of a host's change: the plain value is converted to the 0 to 1 range and
        // the listeners are notified.
        p->setValueNotifyingHost(p->convertTo0to1(plainValue));
    }

    bool setInputChannels(int channels)
    {
        auto layout = processor->getBusesLayout();
        // Changes the first input bus alone. The result is true only if the processor accepts the
        // layout and then reports the requested count.
        layout.inputBuses.getReference(0) = juce::AudioChannelSet::canonicalChannelSet(channels);
        return processor->setBusesLayout(layout) && processor->getTotalNumInputChannels() == channels;
    }

    // Declared ahead of the processor and the editor, so JUCE's GUI outlives both.
    juce::ScopedJuceInitialiser_GUI gui;
    std::unique_ptr<VelmoraDriveAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

//--------------------------------------------------------------------------------------------------
TEST_F(EditorTest, FreshProcessorOpensAtTheDefaultSizeActiveAndMono)
{
    auto& e = open();

    // The design is 297.5 wide, and the half unit is dropped.
    EXPECT_EQ(e.getWidth(), 297);
    EXPECT_EQ(e.getHeight(), 540);
    EXPECT_EQ(backgroundShown(editortest::render(e)), Background::active);

    auto& mono = Access::monoSwitch(e);
    EXPECT_TRUE(mono.getToggleState());
    EXPECT_TRUE(mono.isEnabled());
    EXPECT_TRUE(mono.inverted);
    EXPECT_TRUE(Access::footswitch(e).getToggleState());
    EXPECT_FALSE(Access::mids(e).getToggleState()) << "\"pedal_mids\" is off by default";
    EXPECT_TRUE(Access::monoLabel(e).isEnabled());
    EXPECT_FALSE(Access::stereoLabel(e).isEnabled());

    EXPECT_FALSE(Access::updateScreen(e).isVisible());
    EXPECT_TRUE(Access::updateScreen(e).compact);
    EXPECT_FALSE(Access::feedbackScreen(e).isVisible());

    // What never appears: the oversampling controls have no size, the resize button no parent.
    EXPECT_TRUE(Access::oversamplingBox(e).getBounds().isEmpty());
    EXPECT_TRUE(Access::oversamplingLabel(e).getBounds().isEmpty());
    EXPECT_EQ(Access::resizeButton(e).getParentComponent(), nullptr);

    // The overlays lie above every control, the update notice above the feedback form.
    std::vector<int> indices;
    for (auto* child : Access::ownChildrenInOrder(e))
        indices.push_back(e.getIndexOfChildComponent(child));
    EXPECT_TRUE(std::is_sorted(indices.begin(), indices.end()));
    // A component that is not a child has index -1. Such values at the front would still count as
    // sorted, so they are excluded here.
    EXPECT_EQ(std::count(indices.begin(), indices.end(), -1), 0);

    // The host may resize it, keeping the design's aspect ratio, down to half the design size.
    auto* constrainer = e.getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    EXPECT_TRUE(e.isResizable());
    EXPECT_DOUBLE_EQ(constrainer->getFixedAspectRatio(), 297.5 / 540.0);
    // Half of 297.5 is 148.75, cut to 148.
    EXPECT_EQ(constrainer->getMinimumWidth(), 148);
    EXPECT_EQ(constrainer->getMinimumHeight(), 270);
}

TEST_F(EditorTest, ResizingStoresTheSizeAsTextAndTheNextEditorOpensAtIt)
{
    open().setSize(400, 726);

    const auto width = state()[editorWidthProperty];
    const auto height = state()[editorHeightProperty];
    EXPECT_TRUE(width.isString());
    EXPECT_TRUE(height.isString());
    EXPECT_EQ(width.toString(), "400");
    EXPECT_EQ(height.toString(), "726");

    // Survives the state chunk too.
    juce::MemoryBlock chunk;
    processor->getStateInformation(chunk);
    // The editor belongs to the processor that the next line replaces, so it must be closed first.
    close();
    processor = std::make_unique<VelmoraDriveAudioProcessor>();
    processor->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));

    auto& reopened = open();
    EXPECT_EQ(reopened.getWidth(), 400);
    EXPECT_EQ(reopened.getHeight(), 726);
}

TEST_F(EditorTest, AChangeOfTheStoredWidthResizesTheOpenWindowThroughTheMessageLoop)
{
    auto& e = open();
    // The width is what triggers a resize, and it is read later. By the time the message loop runs
    // both values are stored, so the window takes both.
    state().setProperty(editorHeightProperty, "1080", nullptr);
    EXPECT_EQ(e.getHeight(), 540) << "a change of the height alone starts nothing";
    state().setProperty(editorWidthProperty, "595", nullptr);
    EXPECT_EQ(e.getWidth(), 297) << "the change arrives through the message loop";

    ASSERT_TRUE(drainMessages());
    EXPECT_EQ(e.getWidth(), 595);
    EXPECT_EQ(e.getHeight(), 1080);
}

TEST_F(EditorTest, DoubleSizeWindowScalesEveryControlByTwo)
{
    auto& e = open();
    e.setSize(595, 1080);

    // 595 / 297.5 = 2, so this is the design rectangle 115, 340, 65, 105 doubled.
    EXPECT_EQ(windowAreaOf(e, Access::footswitch(e)), juce::Rectangle<int>(230, 680, 130, 210));
    EXPECT_EQ(windowAreaOf(e, Access::feedback(e)), juce::Rectangle<int>(226, 1010, 140, 40));

    // The screens are half a unit narrower than the design space.
    EXPECT_EQ(windowAreaOf(e, Access::feedbackScreen(e)), juce::Rectangle<int>(0, 0, 594, 1080));
    // 297 units wide, doubled, gives 594 in a window of 595.
    EXPECT_EQ(windowAreaOf(e, Access::updateScreen(e)), juce::Rectangle<int>(0, 0, 594, 1080));
}

TEST_F(EditorTest, DefaultWindowIsDrawnSlightlySmallerThanTheDesign)
{
    auto& e = open();
    const auto transform = Access::footswitch(e).getTransform();
    EXPECT_FLOAT_EQ(transform.mat00, 0.99831933f); // 297 / 297.5
    // The height alone would allow a scale of 1, but both axes use the smaller width ratio, so
    // nothing is distorted.
    EXPECT_FLOAT_EQ(transform.mat11, 0.99831933f);
    EXPECT_EQ(transform.mat02, 0.0f);
    // The scaled design is about 539.1 high in a window of 540, and the spare pixel is not split
    // by centring.
    EXPECT_EQ(transform.mat12, 0.0f);
    // Rounded outwards: the left edge 115 becomes 114.8, so 114, and the right edge 180 becomes
    // 179.7, so 180. That makes the width 66 instead of 65.
    EXPECT_EQ(windowAreaOf(e, Access::footswitch(e)), juce::Rectangle<int>(114, 339, 66, 106));
}

// At twice the design size a widget's picture is drawn (nearly) pixel for pixel over the place
// where the background shows the same part: the shift of the background that matches the window
// best is how far the widget sits off its painted position.
juce::Point<int> offsetFromPaintedPosition(const juce::Image& window, juce::Rectangle<int> area)
{
    juce::Point<int> best;
    // Larger than any sum these areas can reach, so the first shift is always accepted.
    double bestDifference = 1.0e9;
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx)
        {
            // Every shift compares the same number of pixels, so plain sums can be ranked without
            // averaging.
            double sum = 0.0;
            for (int y = area.getY(); y < area.getBottom(); ++y)
                for (int x = area.getX(); x < area.getRight(); ++x)
                {
                    const auto p = window.getPixelAt(x, y);
                    const auto q = backgroundActiveImage.getPixelAt(x + dx, y + dy);
                    sum += std::abs(p.getRed() - q.getRed()) + std::abs(p.getGreen() - q.getGreen()) +
                           std::abs(p.getBlue() - q.getBlue());
                }
            // On a tie the earlier shift wins. The result points from the window to the
            // background: a widget drawn one pixel too far left matches best at dx = 1.
            if (sum < bestDifference)
            {
                bestDifference = sum;
                best = {dx, dy};
            }
        }
    return best;
}

TEST_F(EditorTest, FootswitchAndMidsSwitchSitOnTheirPaintedPositions)
{
    setParameter("pedal_mids", 1.0f); // the backgrounds show the switch thrown this way
    auto& e = open();
    e.setSize(595, 1080);
    ASSERT_TRUE(Access::mids(e).getToggleState());

    const auto window = editortest::render(e);
    const auto footswitch = windowAreaOf(e, Access::footswitch(e));
    EXPECT_EQ(offsetFromPaintedPosition(window, footswitch), juce::Point<int>());
    // Matching best without a shift is not enough; the picture must also be nearly identical
    // there, less than one level of 255 on average.
    EXPECT_LT(meanDifference(window, backgroundActiveImage, footswitch), 1.0);

    // The switch's picture is a pixel larger than its place and is fitted into it.
    const auto offset = offsetFromPaintedPosition(window, windowAreaOf(e, Access::mids(e)));
    EXPECT_LE(std::abs(offset.x), 1) << offset.toString();
    EXPECT_LE(std::abs(offset.y), 1) << offset.toString();
}

TEST_F(EditorTest, FootswitchTogglesTheParameterAndTheBackground)
{
    auto& e = open();
    e.setSize(595, 1080);
    editortest::MouseHarness mouse(e);
    // The centre of the footswitch at double size: 230 + 130 / 2 and 680 + 210 / 2.
    const juce::Point<float> onTheSwitch{295.0f, 785.0f};

    mouse.moveTo(onTheSwitch);
    mouse.press(onTheSwitch);
    mouse.release(onTheSwitch);

    // Read without draining the message loop: a click must take effect before the release returns.
    EXPECT_EQ(parameter("pedal_active"), 0.0f);
    EXPECT_FALSE(Access::footswitch(e).getToggleState());
    EXPECT_FALSE(Access::drive(e).active);
    EXPECT_FALSE(Access::level(e).active);
    EXPECT_EQ(backgroundShown(editortest::render(e)), Background::bypass);

    mouse.press(onTheSwitch);
    mouse.release(onTheSwitch);

    EXPECT_EQ(parameter("pedal_active"), 1.0f);
    EXPECT_TRUE(Access::drive(e).active);
    EXPECT_EQ(backgroundShown(editortest::render(e)), Background::active);

    // The host's change reaches the footswitch and the background as well.
    setParameter("pedal_active", 0.0f);
    ASSERT_TRUE(drainMessages());
    EXPECT_FALSE(Access::footswitch(e).getToggleState());
    EXPECT_EQ(backgroundShown(editortest::render(e)), Background::bypass);
}

TEST_F(EditorTest, FeedbackButtonShowsTheFeedbackScreen)
{
    auto& e = open();
    e.setSize(595, 1080);
    editortest::MouseHarness mouse(e);
    // The centre of the button's area at double size, 226, 1010, 140, 40.
    const juce::Point<float> onTheButton{296.0f, 1030.0f};

    mouse.moveTo(onTheButton);
    mouse.press(onTheButton);
    mouse.release(onTheButton);
    EXPECT_TRUE(Access::feedbackScreen(e).isVisible());
    EXPECT_FALSE(Access::updateScreen(e).isVisible());

    // The form now covers the button; another click on the button changes nothing.
    Access::feedback(e).triggerClick();
    // triggerClick() only posts the click, so it has not happened until the loop has run.
    ASSERT_TRUE(drainMessages());
    EXPECT_TRUE(Access::feedbackScreen(e).isVisible());
}

TEST_F(EditorTest, EveryOpeningWritesInterfaceScaleOneWithoutAnUndoStep)
{
    auto* undo = processor->apvts.undoManager;
    ASSERT_NE(undo, nullptr);

    // The second pass covers a reopened editor, which must overwrite the value just as the first
    // one did.
    for (int opening = 0; opening < 2; ++opening)
    {
        // Written without the undo manager, and the history is then cleared, so any step found
        // later comes from opening the editor.
        state().setProperty("interface_scale", 5, nullptr);
        undo->clearUndoHistory();

        open();

        const auto scale = state()["interface_scale"];
        EXPECT_TRUE(scale.isInt());
        EXPECT_EQ(static_cast<int>(scale), 1);
        EXPECT_FALSE(undo->canUndo());
        // Checked as well as canUndo(), so an action still gathering in the current transaction is
        // noticed too.
        EXPECT_EQ(undo->getNumActionsInCurrentTransaction(), 0);
        close();
    }

    // A resize is an undoable change of the state.
    open().setSize(400, 726);
    // Either sign is enough: a finished step or an action in the open transaction.
    EXPECT_TRUE(undo->canUndo() || undo->getNumActionsInCurrentTransaction() > 0);
}

TEST_F(EditorTest, StateLoadedWhileOpenKeepsTheWindowSize)
{
    auto& e = open();
    e.setSize(400, 726);

    // A second processor produces a chunk whose size differs from the open window's, so the two
    // cannot be confused.
    VelmoraDriveAudioProcessor other;
    other.apvts.state.setProperty(editorWidthProperty, "500", nullptr);
    other.apvts.state.setProperty(editorHeightProperty, "907", nullptr);
    juce::MemoryBlock chunk;
    other.getStateInformation(chunk);

    const auto before = state();
    processor->setStateInformation(chunk.getData(), static_cast<int>(chunk.getSize()));
    // ValueTree comparison is by identity, not content. If the load had copied values into the old
    // tree, the checks below would not test a replaced one.
    ASSERT_NE(state(), before) << "the state was not replaced";
    ASSERT_TRUE(drainMessages());

    EXPECT_EQ(e.getWidth(), 400);
    EXPECT_EQ(e.getHeight(), 726);
    EXPECT_EQ(state()[editorWidthProperty].toString(), "500");

    // The interface scale follows the loaded tree.
    Access::interfaceScale(e) = 3;
    EXPECT_EQ(static_cast<int>(state()["interface_scale"]), 3);
    // The old tree, still held by this handle, must not receive the write.
    EXPECT_NE(static_cast<int>(before["interface_scale"]), 3);

    // A resize now goes into the loaded tree, and the next editor opens at that size.
    e.setSize(420, 762);
    EXPECT_EQ(state()[editorWidthProperty].toString(), "420");
    EXPECT_EQ(state()[editorHeightProperty].toString(), "762");
    close();
    auto& reopened = open();
    EXPECT_EQ(reopened.getBounds(), juce::Rectangle<int>(0, 0, 420, 762));
}

//--------------------------------------------------------------------------------------------------
// A stored size that would give an unusable window opens the default one; every usable size,
// whatever its aspect ratio, is kept.
struct StoredSizeCase
{
    const char* name;
    const char* width;  // nullptr: the property is missing
    const char* height; // nullptr: the property is missing
    int expectedWidth;
    int expectedHeight;
};

void PrintTo(const StoredSizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class StoredSizeTest : public EditorTest, public ::testing::WithParamInterface<StoredSizeCase>
{
};

TEST_P(StoredSizeTest, OpensAtAUsableSize)
{
    const auto& c = GetParam();
    auto tree = state();
    const auto store = [&tree](const juce::String& name, const char* text)
    {
        // Null and empty text are separate cases: null removes the property, while "" leaves it
        // present but without a number.
        if (text == nullptr)
            tree.removeProperty(name, nullptr);
        else
            tree.setProperty(name, text, nullptr);
    };
    // Stored before the editor opens, because the size is taken from the state at that moment.
    store(editorWidthProperty, c.width);
    store(editorHeightProperty, c.height);

    auto& e = open();
    EXPECT_EQ(e.getWidth(), c.expectedWidth);
    EXPECT_EQ(e.getHeight(), c.expectedHeight);
    // The state holds the size the window has.
    EXPECT_EQ(state()[editorWidthProperty].toString(), juce::String(c.expectedWidth));
    EXPECT_EQ(state()[editorHeightProperty].toString(), juce::String(c.expectedHeight));
}

// One bad value rejects the pair: a stored width of 400 without a height gives 297 by 540, not 400
// by 540. The lower limits are inclusive, so 147 fails and 148 passes. Text is read by its leading
// number, after any spaces: "400px" counts as 400.
INSTANTIATE_TEST_SUITE_P(Editor, StoredSizeTest,
                         ::testing::Values(StoredSizeCase{"BothMissing", nullptr, nullptr, 297, 540},
                                           StoredSizeCase{"WidthMissing", nullptr, "726", 297, 540},
                                           StoredSizeCase{"HeightMissing", "400", nullptr, 297, 540},
                                           StoredSizeCase{"WidthNotANumber", "wide", "540", 297, 540},
                                           StoredSizeCase{"HeightEmpty", "297", "", 297, 540},
                                           StoredSizeCase{"WidthZero", "0", "540", 297, 540},
                                           StoredSizeCase{"HeightNegative", "400", "-726", 297, 540},
                                           StoredSizeCase{"WidthBelowMinimum", "147", "540", 297, 540},
                                           StoredSizeCase{"HeightBelowMinimum", "297", "269", 297, 540},
                                           StoredSizeCase{"Minimum", "148", "270", 148, 270},
                                           StoredSizeCase{"Larger", "400", "726", 400, 726},
                                           StoredSizeCase{"OtherAspectRatio", "1000", "500", 1000, 500},
                                           StoredSizeCase{"LeadingNumber", "400px", " 726", 400, 726}),
                         [](const auto& info) { return std::string(info.param.name); });

//--------------------------------------------------------------------------------------------------
struct MonoCase
{
    const char* name;
    // The value of "isMono" before the editor opens, and so also the state to be remembered.
    bool isMono;
    int inputs;
    bool switchOn;
    bool switchEnabled;
};

void PrintTo(const MonoCase& c, std::ostream* os)
{
    *os << c.name;
}

class MonoRuleTest : public EditorTest, public ::testing::WithParamInterface<MonoCase>
{
};

TEST_P(MonoRuleTest, OpensWithTheSwitchTheChannelCountAllows)
{
    const auto& c = GetParam();
    // Set before opening, since the editor remembers the value it finds then.
    setParameter("isMono", c.isMono ? 1.0f : 0.0f);
    ASSERT_TRUE(setInputChannels(c.inputs));

    auto& e = open();
    auto& mono = Access::monoSwitch(e);
    EXPECT_EQ(mono.getToggleState(), c.switchOn);
    EXPECT_EQ(mono.isEnabled(), c.switchEnabled);
    EXPECT_EQ(parameter("isMono"), c.switchOn ? 1.0f : 0.0f) << "\"isMono\" follows the switch";
    // The forced state goes to the parameter but not to the memory. In StereoOneInput the
    // parameter becomes 1 while the remembered state stays false, and a return to two channels
    // brings the 0 back.
    EXPECT_EQ(Access::savedMonoState(e), c.isMono);
    EXPECT_EQ(Access::monoLabel(e).isEnabled(), c.switchOn);
    EXPECT_EQ(Access::stereoLabel(e).isEnabled(), !c.switchOn);

    // Two channels again: the switch is free and back at the remembered state.
    e.channelCountChanged(2);
    EXPECT_TRUE(mono.isEnabled());
    EXPECT_EQ(mono.getToggleState(), c.isMono);
    EXPECT_EQ(parameter("isMono"), c.isMono ? 1.0f : 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Editor, MonoRuleTest,
                         ::testing::Values(MonoCase{"MonoOneInput", true, 1, true, false},
                                           MonoCase{"StereoOneInput", false, 1, true, false},
                                           MonoCase{"MonoTwoInputs", true, 2, true, true},
                                           MonoCase{"StereoTwoInputs", false, 2, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditorTest, SingleChannelNotificationsRememberTheSwitchAsTheyFindIt)
{
    auto& e = open();
    auto& mono = Access::monoSwitch(e);

    // The user picks stereo, then the input becomes mono.
    mono.setToggleState(false, juce::sendNotification);
    e.channelCountChanged(1);
    EXPECT_TRUE(mono.getToggleState());
    EXPECT_EQ(parameter("isMono"), 1.0f);
    e.channelCountChanged(2);
    EXPECT_FALSE(mono.getToggleState());
    EXPECT_EQ(parameter("isMono"), 0.0f);

    // Two single-channel notifications in a row: the second remembers the forced state.
    e.channelCountChanged(1);
    e.channelCountChanged(1);
    e.channelCountChanged(2);
    // The switch was off at first. The first notification remembers off and forces on, the second
    // remembers on, and so two channels restore on.
    EXPECT_TRUE(mono.getToggleState());
    EXPECT_TRUE(mono.isEnabled());
}

TEST_F(EditorTest, PreparationOnTheMessageThreadAppliesTheRuleAtOnce)
{
    setParameter("isMono", 0.0f);
    auto& e = open();
    // Changed after opening, so the editor has applied the rule for the old layout and needs the
    // preparation call to learn of this one.
    ASSERT_TRUE(setInputChannels(1));

    processor->prepareToPlay(44100.0, 256);
    // Checked without draining: on this thread the change must not wait for the loop.
    EXPECT_TRUE(Access::monoSwitch(e).getToggleState());
    EXPECT_FALSE(Access::monoSwitch(e).isEnabled());
    EXPECT_EQ(parameter("isMono"), 1.0f);
}

TEST_F(EditorTest, PreparationOnAnotherThreadChangesTheSwitchOnlyOnTheMessageThread)
{
    setParameter("isMono", 0.0f);
    auto& e = open();
    auto& mono = Access::monoSwitch(e);
    ASSERT_TRUE(setInputChannels(1));

    std::thread host([this] { processor->prepareToPlay(44100.0, 256); });
    // The preparation call has returned by now, but this thread has not run its loop, so what
    // follows sees the state between posting and delivery.
    host.join();

    EXPECT_FALSE(mono.getToggleState());
    EXPECT_TRUE(mono.isEnabled());
    EXPECT_EQ(parameter("isMono"), 0.0f);

    ASSERT_TRUE(drainMessages());
    EXPECT_TRUE(mono.getToggleState());
    EXPECT_FALSE(mono.isEnabled());
    EXPECT_EQ(parameter("isMono"), 1.0f);
}

TEST_F(EditorTest, NotificationPostedBeforeTheEditorClosedIsDropped)
{
    setParameter("isMono", 0.0f);
    open();
    ASSERT_TRUE(setInputChannels(1));

    std::thread host([this] { processor->prepareToPlay(44100.0, 256); });
    host.join();
    // Closed between posting and delivery, so the message outlives the editor it was meant for.
    close();

    // Under AddressSanitizer a posted change that reached the deleted editor would stop here.
    ASSERT_TRUE(drainMessages());
    // Still stereo: a delivered notification for one channel would have set this to 1.
    EXPECT_EQ(parameter("isMono"), 0.0f);

    // A notification after the editor has gone reaches nobody.
    processor->prepareToPlay(44100.0, 256);
    EXPECT_EQ(parameter("isMono"), 0.0f);
}

TEST_F(EditorTest, VersionFoundByAnEarlierEditorShowsAtOnce)
{
    // Replaces the 1.1.0 answer from SetUp, for which the notice stays hidden.
    server.setResponse(versionPath, reporting("1.2.0"));
    auto& first = open();
    ASSERT_TRUE(waitForVersionReply(processor->versionStatus, "1.2.0"));
    EXPECT_TRUE(pumpUntil([&] { return Access::updateScreen(first).isVisible(); }, 5s));
    close();

    // The result is kept by the processor, so it survives the editor that asked for it.
    EXPECT_FALSE(processor->versionStatus.upToDate);
    auto& second = open();
    // The message loop has not run since opening, so the notice can only come from the stored
    // result.
    EXPECT_TRUE(Access::updateScreen(second).isVisible()) << "shown before its own check is answered";
    // The notice lies above the feedback form.
    EXPECT_GT(second.getIndexOfChildComponent(&Access::updateScreen(second)),
              second.getIndexOfChildComponent(&Access::feedbackScreen(second)));
}

//--------------------------------------------------------------------------------------------------
// The whole window at both sizes, active and bypassed, written under the build tree.
struct SnapshotCase
{
    int width;
    int height;
    bool active;
};

// Serves three uses: failure messages, the snapshot's file name and the test's name. The text,
// such as 297x540_active, must therefore stay valid in all of them.
void PrintTo(const SnapshotCase& c, std::ostream* os)
{
    *os << c.width << "x" << c.height << (c.active ? "_active" : "_bypassed");
}

class EditorSnapshotTest : public EditorTest, public ::testing::WithParamInterface<SnapshotCase>
{
};

TEST_P(EditorSnapshotTest, RendersTheWholeWindow)
{
    const auto& c = GetParam();
    // Set before opening, so this covers the background chosen at creation, not a later switch.
    setParameter("pedal_active", c.active ? 1.0f : 0.0f);
    auto& e = open();
    e.setSize(c.width, c.height);

    const auto window = editortest::render(e);
    EXPECT_EQ(window.getWidth(), c.width);
    // Confirms that the picture shows the intended state before it is saved.
    EXPECT_EQ(backgroundShown(window), c.active ? Background::active : Background::bypass);

    std::ostringstream name;
    PrintTo(c, &name);
    editortest::saveSnapshot(window, "editor_" + juce::String(name.str()));
}

INSTANTIATE_TEST_SUITE_P(Editor, EditorSnapshotTest,
                         ::testing::Values(SnapshotCase{297, 540, true}, SnapshotCase{297, 540, false},
                                           SnapshotCase{595, 1080, true}, SnapshotCase{595, 1080, false}),
                         [](const auto& info)
                         {
                             std::ostringstream name;
                             PrintTo(info.param, &name);
                             // Gives names such as Size297x540_active, different for every case as
                             // GoogleTest requires.
                             return "Size" + name.str();
                         });
} // namespace
} // namespace velmora::test
