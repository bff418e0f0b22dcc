/*
 * Drives the update notice against the local server: a test sets the version reply, opens a screen
 * on a VersionStatus, waits for the reply to be handled, then pumps the message loop so the
 * screen's timer can show or hide it. Opening a screen starts the check by itself, so the service
 * address and whatever stands at the skip file's path have to be ready beforehand. A screen takes
 * itself off the status's listener list when destroyed, so the status is declared first and
 * outlives it. The skip file in the temporary home is what carries a decision from one opening to
 * the next.
 */
#include "ScreenTestSupport.h"

#include "web/VersionStatusScreen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

// Hands out references to the screen's own children, so they must not be used after the screen is
// destroyed.
struct VersionStatusScreenTestAccess
{
    static juce::TextButton& ok(VersionStatusScreen& screen) { return screen.okButton; }
    static juce::TextButton& skip(VersionStatusScreen& screen) { return screen.skipButton; }
    static juce::Label& title(VersionStatusScreen& screen) { return screen.titleLabel; }
    static juce::String message(const VersionStatusScreen& screen) { return screen.getMessage(); }
};

namespace velmora::test
{
namespace
{
using Access = VersionStatusScreenTestAccess;

// The path as the server receives it, including the /api that the service's base address ends
// with.
const juce::String versionPath{"/api/version/current"};

HttpResponse reporting(const std::string& version)
{
    return {200, R"({"version_string":")" + version + R"("})"};
}

// The screen as the editor sets it up: compact, 297 x 540, added hidden.
std::unique_ptr<VersionStatusScreen> openScreen(VersionStatus& status)
{
    auto screen = std::make_unique<VersionStatusScreen>(status);
    // Set before the bounds, because setBounds calls resized when the size changes and a layout
    // made there must already see the compact flag.
    screen->compact = true;
    screen->setBounds(0, 0, 297, 540);
    return screen;
}

class UpdateScreen : public ScreenTest
{
protected:
    // Whether the screen, after the reply, stays hidden: shown on purpose (as the editor adds it
    // when an earlier check found another version), a tick hides it only if it should not show.
    bool hiddenByTheTimer(VersionStatusScreen& screen)
    {
        // A screen left hidden would pass at once without a single tick; shown first, it has to be
        // hidden by the timer.
        screen.setVisible(true);
        if (!pumpUntil([&] { return !screen.isVisible(); }, 5s))
            return false;
        // A few more ticks: nothing brings it back.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(350);
        // The timer ticks every 100 ms, so the 350 ms above leave room for about three more ticks,
        // and a screen that came back in one of them fails here.
        return !screen.isVisible();
    }

    bool shownByTheTimer(VersionStatusScreen& screen)
    {
        // openScreen leaves the screen hidden and this helper only pumps, so becoming visible has
        // to come from the screen itself.
        return pumpUntil([&] { return screen.isVisible(); }, 5s);
    }

    bool click(VersionStatusScreen& screen, juce::Button& button)
    {
        // triggerClick only posts the click; the button's handler runs once the loop below is
        // pumped.
        button.triggerClick();
        return pumpUntil([&] { return !screen.isVisible(); }, 5s);
    }
};

TEST_F(UpdateScreen, ReportedVersionWithoutSkipFileShowsTheNotice)
{
    server.setResponse(versionPath.toStdString(), reporting("1.2.0"));

    VersionStatus status;
    auto screen = openScreen(status);
    // The reply is handled on the message loop, which has not run since the screen was made, so
    // this cannot race with the server.
    EXPECT_FALSE(screen->isVisible()) << "the screen does not show itself before the reply";
    EXPECT_EQ(VersionStatusTestAccess::listeners(status),
              std::vector<VersionStatus::Listener*>{screen.get()});
    EXPECT_TRUE(screen->isTimerRunning());
    EXPECT_EQ(screen->getTimerInterval(), 100);

    ASSERT_TRUE(waitForVersionReply(status, "1.2.0"));
    EXPECT_TRUE(shownByTheTimer(*screen));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << "creating the screen starts exactly one check";
    EXPECT_EQ(requests.front().method, "POST");
    EXPECT_EQ(requests.front().body, "product_id=tarrowby-velmora-drive");
    EXPECT_FALSE(expectedSkipFile().exists()) << "showing writes nothing";
}

// Two ways to end with nothing to announce: the server reports the running version, 1.1.0, or the
// connection is refused.
TEST_F(UpdateScreen, RunningVersionOrFailedCheckKeepsItHidden)
{
    server.setResponse(versionPath.toStdString(), reporting("1.1.0"));
    {
        VersionStatus status;
        auto screen = openScreen(status);
        ASSERT_TRUE(waitForVersionReply(status, "1.1.0"));
        EXPECT_TRUE(hiddenByTheTimer(*screen));
    }

    const RefusingPort closed;
    // Must come before the next openScreen, which sends its request at once to the address then in
    // force.
    useServiceAddress(refusingAddress(closed));
    {
        VersionStatus status;
        auto screen = openScreen(status);
        // A failed check sets latestVersion to the running version, so waiting for 1.1.0 on this
        // fresh status also shows that the failure has been handled.
        ASSERT_TRUE(waitForVersionReply(status, "1.1.0"));
        EXPECT_TRUE(hiddenByTheTimer(*screen));
    }
}

// What the test puts at the skip file's path before the screen opens.
enum class SkipFileKind
{
    none,
    text,
    folder,
    pipe,
    unreadable,
};

// The bytes are written for the text and unreadable kinds alone; shown is the outcome expected
// when the server reports 1.2.0.
struct SkipFileCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold no spaces or
    // punctuation.
    const char* name;
    SkipFileKind kind;
    std::string bytes;
    bool shown;

    // GoogleTest finds this by argument-dependent lookup; without it a failure would print the
    // struct as raw bytes.
    friend void PrintTo(const SkipFileCase& skipCase, std::ostream* out) { *out << skipCase.name; }
};

class SkipFileStates : public UpdateScreen, public testing::WithParamInterface<SkipFileCase>
{
};

// Only a file that holds exactly the reported text keeps the notice away; anything else in its
// place shows it, and nothing in its place may block or crash the editor.
TEST_P(SkipFileStates, DecideWhetherTheNoticeShows)
{
    const auto& skipCase = GetParam();
    const auto file = expectedSkipFile();

    switch (skipCase.kind)
    {
        case SkipFileKind::none:
            break;
        case SkipFileKind::text:
            writeBytes(file, skipCase.bytes);
            break;
        case SkipFileKind::folder:
            // Creating a child makes the missing parent folders too, so a folder ends up at the
            // file's own path.
            ASSERT_TRUE(file.getChildFile("inside").create().wasOk());
            break;
        case SkipFileKind::pipe:
            // mkfifo does not create missing parent folders.
            ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
            // Opening a pipe for reading normally blocks until someone opens it for writing, which
            // nobody does here, so a screen that simply opened it would hang the message loop.
            ASSERT_EQ(mkfifo(file.getFullPathName().toRawUTF8(), 0600), 0);
            break;
        case SkipFileKind::unreadable:
            if (geteuid() == 0)
                GTEST_SKIP() << "root reads a file whatever its permissions";
            // The text matches the reported version, so the notice would stay away if the file
            // could be read; showing it proves that a failed read counts as no skip.
            writeBytes(file, skipCase.bytes);
            ASSERT_EQ(chmod(file.getFullPathName().toRawUTF8(), 0), 0);
            break;
    }

    server.setResponse(versionPath.toStdString(), reporting("1.2.0"));
    VersionStatus status;
    auto screen = openScreen(status);
    ASSERT_TRUE(waitForVersionReply(status, "1.2.0"));

    if (skipCase.shown)
        EXPECT_TRUE(shownByTheTimer(*screen));
    else
        EXPECT_TRUE(hiddenByTheTimer(*screen));
}

// The reply is 1.2.0 in each row, so the five bytes "1.2.0" alone hide the notice. "1.2.0\n" is
// one byte longer and shows it: nothing is trimmed before comparing.
INSTANTIATE_TEST_SUITE_P(
    VersionStatusScreen, SkipFileStates,
    testing::Values(SkipFileCase{"NoFile", SkipFileKind::none, {}, true},
                    SkipFileCase{"ExactlyTheVersion", SkipFileKind::text, "1.2.0", false},
                    SkipFileCase{"TrailingLineFeed", SkipFileKind::text, "1.2.0\n", true},
                    SkipFileCase{"TrailingCrLf", SkipFileKind::text, "1.2.0\r\n", true},
                    SkipFileCase{"LeadingSpace", SkipFileKind::text, " 1.2.0", true},
                    SkipFileCase{"OtherCase", SkipFileKind::text, "1.2.0-RC", true},
                    SkipFileCase{"AnotherVersion", SkipFileKind::text, "1.1.9", true},
                    SkipFileCase{"Empty", SkipFileKind::text, {}, true},
                    SkipFileCase{"FolderInItsPlace", SkipFileKind::folder, {}, true},
                    SkipFileCase{"PipeInItsPlace", SkipFileKind::pipe, {}, true},
                    SkipFileCase{"Unreadable", SkipFileKind::unreadable, "1.2.0", true}),
    [](const testing::TestParamInfo<SkipFileCase>& info) { return info.param.name; });

// The blocks share one temporary home and each opens a new status and screen, so each starts from
// the skip file that the one before left behind.
TEST_F(UpdateScreen, SkipWritesTheReportedTextAloneAndKeepsThatVersionAway)
{
    const auto file = expectedSkipFile();
    // Two levels of folders are missing at the start, so the first skip has to create both before
    // it can write.
    ASSERT_FALSE(file.getParentDirectory().getParentDirectory().exists());

    server.setResponse(versionPath.toStdString(), reporting("1.2.0"));
    {
        VersionStatus status;
        auto screen = openScreen(status);
        ASSERT_TRUE(waitForVersionReply(status, "1.2.0"));
        ASSERT_TRUE(shownByTheTimer(*screen));

        ASSERT_TRUE(click(*screen, Access::skip(*screen)));
        EXPECT_FALSE(screen->isTimerRunning());
        // Compares raw bytes, so an added line ending or byte-order mark would show up as a
        // difference.
        EXPECT_EQ(readBytes(file), "1.2.0") << "no line ending, no byte-order mark";
    }

    // The next opening, same version: hidden. A later version: shown, and skipping it replaces
    // the earlier one.
    {
        VersionStatus status;
        auto screen = openScreen(status);
        ASSERT_TRUE(waitForVersionReply(status, "1.2.0"));
        EXPECT_TRUE(hiddenByTheTimer(*screen));
    }

    server.setResponse(versionPath.toStdString(), reporting("1.3.0"));
    {
        VersionStatus status;
        auto screen = openScreen(status);
        ASSERT_TRUE(waitForVersionReply(status, "1.3.0"));
        ASSERT_TRUE(shownByTheTimer(*screen));
        ASSERT_TRUE(click(*screen, Access::skip(*screen)));
        // Appending instead of replacing would leave 1.2.01.3.0 here.
        EXPECT_EQ(readBytes(file), "1.3.0");
    }

    // The reported text is content only: one that looks like a path changes nothing but the
    // file's content.
    server.setResponse(versionPath.toStdString(), reporting("../../evil"));
    {
        VersionStatus status;
        auto screen = openScreen(status);
        ASSERT_TRUE(waitForVersionReply(status, "../../evil"));
        ASSERT_TRUE(shownByTheTimer(*screen));
        ASSERT_TRUE(click(*screen, Access::skip(*screen)));
        EXPECT_EQ(readBytes(file), "../../evil");
    }
    // One entry means that three skips left neither a second file nor a temporary one beside the
    // skip file.
    EXPECT_EQ(file.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), 1);
    // Two levels above the skip file's folder is .config, where ../../evil would have landed had
    // the text been used as a path.
    EXPECT_FALSE(temporaryHome().getChildFile(".config/evil").exists());
}

// Each value blocks the write at another level: the outer folder, the inner folder or the file
// itself.
enum class Obstacle
{
    quillfenIsAFile,
    velmoraDriveIsAFile,
    skipFileIsAFolder,
};

const char* nameOf(Obstacle obstacle)
{
    switch (obstacle)
    {
        case Obstacle::quillfenIsAFile:
            return "QuillfenIsAFile";
        case Obstacle::velmoraDriveIsAFile:
            return "VelmoraDriveIsAFile";
        case Obstacle::skipFileIsAFolder:
            // Leaves the switch for the return below it, so the function returns a name on every
            // path.
            break;
    }
    return "SkipFileIsAFolder";
}

void PrintTo(Obstacle obstacle, std::ostream* out)
{
    *out << nameOf(obstacle);
}

class SkipCannotWrite : public UpdateScreen, public testing::WithParamInterface<Obstacle>
{
};

// Nothing is reported: the notice closes for this opening and comes back at the next one.
TEST_P(SkipCannotWrite, ClosesTheNoticeAndShowsItAgainNextTime)
{
    const auto file = expectedSkipFile();
    switch (GetParam())
    {
        case Obstacle::quillfenIsAFile:
            // A plain file where the outer folder belongs makes it impossible to create anything
            // below it.
            writeBytes(file.getParentDirectory().getParentDirectory(), "not a folder");
            break;
        case Obstacle::velmoraDriveIsAFile:
            writeBytes(file.getParentDirectory(), "not a folder");
            break;
        case Obstacle::skipFileIsAFolder:
            // The child keeps the folder from being empty, so a plain delete cannot clear it out
            // of the way.
            ASSERT_TRUE(file.getChildFile("inside").create().wasOk());
            break;
    }

    server.setResponse(versionPath.toStdString(), reporting("1.2.0"));
    // The obstacle stays in place for both rounds. The second round shows that the failed skip was
    // not remembered, neither on disk nor in memory.
    for (int opening = 0; opening < 2; ++opening)
    {
        VersionStatus status;
        auto screen = openScreen(status);
        ASSERT_TRUE(waitForVersionReply(status, "1.2.0"));
        ASSERT_TRUE(shownByTheTimer(*screen)) << "opening " << opening;
        ASSERT_TRUE(click(*screen, Access::skip(*screen)));
        EXPECT_FALSE(screen->isTimerRunning());
    }

    // existsAsFile is false for a folder as well, so this holds for all three obstacles.
    EXPECT_FALSE(file.existsAsFile());
}

INSTANTIATE_TEST_SUITE_P(VersionStatusScreen, SkipCannotWrite,
                         testing::Values(Obstacle::quillfenIsAFile, Obstacle::velmoraDriveIsAFile,
                                         Obstacle::skipFileIsAFolder),
                         [](const testing::TestParamInfo<Obstacle>& info) { return nameOf(info.param); });

TEST_F(UpdateScreen, OkKeepsItHiddenForTheEditorsLife)
{
    server.setResponse(versionPath.toStdString(), reporting("1.2.0"));

    VersionStatus status;
    auto screen = openScreen(status);
    ASSERT_TRUE(waitForVersionReply(status, "1.2.0"));
    ASSERT_TRUE(shownByTheTimer(*screen));

    ASSERT_TRUE(click(*screen, Access::ok(*screen)));
    EXPECT_FALSE(screen->isTimerRunning());
    EXPECT_FALSE(expectedSkipFile().exists()) << "\"Ok\" remembers nothing";

    // Another notification while the editor stays open: still hidden.
    server.setResponse(versionPath.toStdString(), reporting("1.3.0"));
    // The open screen starts no second check by itself, so the test asks for one to get the
    // listener told again.
    VersionStatusTestAccess::check(status);
    ASSERT_TRUE(waitForVersionReply(status, "1.3.0"));
    // A notification that restarted the timer would have about three ticks here to bring the
    // notice back.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(350);
    EXPECT_FALSE(screen->isVisible());

    // The next opening shows it again.
    auto next = openScreen(status);
    // latestVersion already holds 1.3.0 from the check above. Once cleared, it can become 1.3.0
    // again only through the reply to the check that opening the second screen started.
    status.latestVersion.clear();
    ASSERT_TRUE(waitForVersionReply(status, "1.3.0"));
    EXPECT_TRUE(shownByTheTimer(*next));
}

TEST_F(UpdateScreen, DestroyedScreenIsNoLongerTold)
{
    // Holding the replies keeps both checks in flight while the screens are destroyed.
    server.hold(versionPath.toStdString());
    server.setResponse(versionPath.toStdString(), reporting("1.2.0"));

    VersionStatus status;
    auto first = openScreen(status);
    auto second = openScreen(status);
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 2; }));

    // Destroying one of two listeners must remove that entry and leave the other registered.
    first.reset();
    EXPECT_EQ(VersionStatusTestAccess::listeners(status),
              std::vector<VersionStatus::Listener*>{second.get()});
    second.reset();
    EXPECT_TRUE(VersionStatusTestAccess::listeners(status).empty());

    // Both replies still come and update the check; nobody is left to tell.
    server.release(versionPath.toStdString());
    // A request's reply is posted before its connection closes, so after two closed connections
    // both replies are in the queue and draining it handles them.
    ASSERT_TRUE(pumpUntil([&] { return server.closedConnectionCount() == 2; }));
    ASSERT_TRUE(drainMessages());
    EXPECT_EQ(status.latestVersion, "1.2.0");
}

TEST_F(UpdateScreen, MessageNamesBothVersions)
{
    server.setResponse(versionPath.toStdString(), reporting("1.2.0"));
    VersionStatus status;
    auto screen = openScreen(status);
    ASSERT_TRUE(waitForVersionReply(status, "1.2.0"));

    EXPECT_EQ(Access::message(*screen),
              "You are currently running version 1.1.0, but version 1.2.0 is now available.\n\n");
    EXPECT_EQ(Access::title(*screen).getText(), "A new version is available!");
    EXPECT_EQ(Access::ok(*screen).getButtonText(), "Ok");
    EXPECT_EQ(Access::skip(*screen).getButtonText(), "Skip this version");
}

// The compact layout in the editor's 297 x 540, painted over the pedal; the message must be
// readable between the title and the buttons.
TEST_F(UpdateScreen, CompactLayoutRendersInsideTheScreen)
{
    server.setResponse(versionPath.toStdString(), reporting("1.2.0"));
    VersionStatus status;
    auto screen = openScreen(status);
    ASSERT_TRUE(waitForVersionReply(status, "1.2.0"));

    EXPECT_EQ(Access::title(*screen).getBounds(), juce::Rectangle<int>(0, 140, 297, 40));
    // The buttons with the gap between them take 100 + 20 + 100 = 220 units; half of the remaining
    // 77 is 38, and the second button starts at 38 + 100 + 20 = 158.
    EXPECT_EQ(Access::ok(*screen).getBounds(), juce::Rectangle<int>(38, 290, 100, 30));
    EXPECT_EQ(Access::skip(*screen).getBounds(), juce::Rectangle<int>(158, 290, 100, 30));

    editortest::saveSnapshot(renderOverPedal(*screen), "update_notice");

    // A loud flat background makes the shade computable: under 0xDD1A1A1A, which is about 87 %
    // opaque, red drops from 255 to about 56 and green rises from 0 to about 22. What differs from
    // that shade counts as drawn.
    const auto background = juce::Colours::magenta;
    const auto flat = editortest::render(*screen, background);
    const auto shaded = background.overlaidWith(juce::Colour(0xDD1A1A1A));
    ASSERT_TRUE(editortest::coloursNear(flat.getPixelAt(2, 2), shaded, 2));

    // The message: below the title, above the buttons, within the 10-unit margins.
    const auto band = juce::Rectangle<int>(0, 181, 297, 108);
    // The band runs from y 181 to 289, between the title's lower edge at 180 and the buttons at
    // 290. It starts at x 0, so the x values below are also the screen's own; 287 is 297 less the
    // margin of 10.
    const auto message = editortest::inkBounds(flat.getClippedImage(band), shaded);
    ASSERT_FALSE(message.isEmpty()) << "no message drawn";
    EXPECT_GE(message.getX(), 10);
    EXPECT_LE(message.getRight(), 287);
    EXPECT_GT(message.getHeight(), 20) << "two lines of text expected";

    // The logo over the darkened editor.
    const auto logo = editortest::inkBounds(flat.getClippedImage({103, 30, 90, 90}), shaded);
    // The clip is 90 wide and centred on the screen, so more than 60 units of ink means a logo of
    // real size and not a few stray pixels.
    EXPECT_GT(logo.getWidth(), 60);
}

TEST_F(UpdateScreen, WideLayoutRenders)
{
    server.setResponse(versionPath.toStdString(), reporting("1.2.0"));
    VersionStatus status;
    // Made directly because openScreen would switch on the compact layout.
    VersionStatusScreen screen(status);
    screen.setBounds(0, 0, 595, 1080);
    ASSERT_TRUE(waitForVersionReply(status, "1.2.0"));

    const auto& ok = Access::ok(screen);
    const auto& skip = Access::skip(screen);
    EXPECT_EQ(ok.getWidth(), skip.getWidth());
    EXPECT_EQ(ok.getX(), skip.getX());
    // Integer division gives 297. The buttons are stacked here, with tops at 360 + 180 = 540 and
    // 360 + 240 = 600.
    EXPECT_EQ(ok.getBounds().getCentreX(), 595 / 2);
    EXPECT_EQ(ok.getY(), 1080 / 3 + 180);
    EXPECT_EQ(skip.getY(), 1080 / 3 + 240);

    editortest::saveSnapshot(renderOverPedal(screen), "update_notice_wide");
}
} // namespace
} // namespace velmora::test
