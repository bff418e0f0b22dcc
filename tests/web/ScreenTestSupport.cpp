/*
 * Gives the screen tests a throwaway home folder, file helpers, off-screen rendering and a window
 * that can hold keyboard focus. HOME is redirected once for the whole process, and the fixture's
 * SetUp confirms that JUCE resolves its data folder inside it before deleting or starting
 * anything. Tests then share that folder, with the settings below it removed before and after a
 * test.
 */
#include "ScreenTestSupport.h"

#include "editor/PedalImages.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace velmora::test
{
namespace
{
// Made during static initialisation, so before JUCE (or anything else) first reads HOME, and
// removed when the program ends. JUCE reads HOME afresh on every query.
struct TemporaryHomeFolder
{
    TemporaryHomeFolder()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/velmora-web-home-XXXXXX";
        // mkdtemp replaces the six X in the string itself and creates the folder. If this or
        // setenv fails, path stays empty, which makes SetUp refuse to run.
        if (mkdtemp(pattern.data()) != nullptr && setenv("HOME", pattern.c_str(), 1) == 0)
            path = pattern;
    }

    ~TemporaryHomeFolder()
    {
        if (!path.empty())
        {
            std::error_code ignored;
            // The overload with an error code reports failure without throwing, as an exception
            // leaving a destructor would end the program.
            std::filesystem::remove_all(path, ignored);
        }
    }

    std::string path;
};

TemporaryHomeFolder& homeFolder()
{
    static TemporaryHomeFolder folder;
    return folder;
}

// Exists for its initialiser, which forces the folder to be made at start-up and not at the first
// call from a test.
[[maybe_unused]] const bool homeFolderMade = !homeFolder().path.empty();

// Starts JUCE's shared timer thread (it starts on the message loop, once) so that the thread
// count a test starts from already includes it.
void startTimerThread()
{
    struct Idle : juce::Timer
    {
        void timerCallback() override {}
    } idle;
    idle.startTimer(1000);
    // Must come before idle goes out of scope; the one second interval leaves no time for a
    // callback.
    idle.stopTimer();
    drainMessages();
}
} // namespace

juce::File temporaryHome()
{
    return homeFolder().path.empty() ? juce::File() : juce::File(homeFolder().path);
}

// Spelled out by hand, not asked of JUCE, so SetUp can compare the two. Meaningful once the
// temporary home exists.
juce::File expectedSkipFile()
{
    return juce::File(homeFolder().path + "/.config/Quillfen/Velmora Drive/version.skip");
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string readBytes(const juce::File& file)
{
    std::ifstream in(file.getFullPathName().toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const juce::File& file, const std::string& bytes)
{
    // std::ofstream creates the file but not its folders.
    file.getParentDirectory().createDirectory();
    std::ofstream out(file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

juce::Image renderOverPedal(juce::Component& screen)
{
    juce::Image image(juce::Image::ARGB, screen.getWidth(), screen.getHeight(), true);
    juce::Graphics g(image);
    g.drawImageWithin(backgroundActiveImage, 0, 0, screen.getWidth(), screen.getHeight(),
                      juce::RectanglePlacement::stretchToFit);
    screen.paintEntireComponent(g, true);
    return image;
}

class FocusWindow::Holder : public juce::Component
{
public:
    juce::ComponentPeer* createNewPeer(int styleFlags, void*) override
    {
        return new editortest::StandInPeer(*this, styleFlags, true);
    }
};

// The content is borrowed, not owned: it must outlive this window.
FocusWindow::FocusWindow(juce::Component& c)
    : holder(std::make_unique<Holder>())
    , content(c)
{
    holder->setBounds(content.getBounds());
    holder->addAndMakeVisible(content);
    holder->addToDesktop(0);
    holder->setVisible(true);
}

FocusWindow::~FocusWindow()
{
    // Detaches the content first, so it is left without a parent and usable after the holder is
    // gone.
    holder->removeChildComponent(&content);
    holder->removeFromDesktop();
}

void ScreenTest::SetUp()
{
    ASSERT_TRUE(temporaryHome().isDirectory()) << "no temporary home folder: refusing to run";
    // Never the real user's folder: JUCE must resolve it inside the temporary home.
    const auto appData = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    ASSERT_TRUE(appData.isAChildOf(temporaryHome())) << appData.getFullPathName();
    ASSERT_EQ(appData.getChildFile("Quillfen/Velmora Drive/version.skip"), expectedSkipFile());

    // Deletes recursively, so it must stay below the assertions: a failed one returns before
    // reaching it.
    temporaryHome().getChildFile(".config/Quillfen").deleteRecursively();

    startTimerThread();
    LocalServiceTest::SetUp();
}

void ScreenTest::TearDown()
{
    LocalServiceTest::TearDown();
    temporaryHome().getChildFile(".config/Quillfen").deleteRecursively();
}

bool ScreenTest::waitForVersionReply(VersionStatus& status, const juce::String& reported)
{
    // Drains once the version has appeared, so messages still queued are handled before the test
    // goes on; false if either step fails.
    return pumpUntil([&] { return status.latestVersion == reported; }) && drainMessages();
}
} // namespace velmora::test
