/*
 * Tests the feedback form against a local HTTP server, from typing and clicking to the request
 * sent and the way its reply changes the form. The fixture creates the screen on top of the shared
 * screen test setup, and its helpers pump the message loop, since clicks, text changes and replies
 * arrive there as messages. A test sets the server's response before submitting. To look at the
 * form while a report is under way, it first holds the path, submits, checks or edits, then
 * releases the reply and waits until it has been handled.
 */
#include "ScreenTestSupport.h"

#include "web/BugReportScreen.h"

#include <memory>
#include <utility>

// Hands out references to the screen's own child components, so the tests type into, click and
// read the real controls.
struct BugReportScreenTestAccess
{
    static juce::TextEditor& email(BugReportScreen& screen) { return screen.emailEditor; }
    static juce::TextEditor& feedback(BugReportScreen& screen) { return screen.feedbackEditor; }
    static juce::TextButton& submit(BugReportScreen& screen) { return screen.submitButton; }
    static juce::TextButton& cancel(BugReportScreen& screen) { return screen.cancelButton; }
    static juce::ProgressBar& spinner(BugReportScreen& screen) { return screen.spinner; }
    static juce::Label& status(BugReportScreen& screen) { return screen.statusLabel; }
};

namespace velmora::test
{
namespace
{
using Access = BugReportScreenTestAccess;

const std::string reportPath{"/api/support/bugreport"};
const juce::String failureMessage{"Something went wrong, please try again."};

using Fields = std::vector<std::pair<juce::String, juce::String>>;

// The form body split into its fields, in order, names and values unescaped.
Fields formFields(const std::string& body)
{
    // Splits at "&" and the first "=" before unescaping, so escaped separators inside a value
    // survive: content=a%26b gives the value "a&b". removeEscapeChars also turns "+" into a space,
    // so a typed plus sign comes back intact only if it was sent as %2B.
    Fields fields;
    for (const auto& pair : juce::StringArray::fromTokens(juce::String(body), "&", ""))
        fields.emplace_back(juce::URL::removeEscapeChars(pair.upToFirstOccurrenceOf("=", false, false)),
                            juce::URL::removeEscapeChars(pair.fromFirstOccurrenceOf("=", false, false)));
    return fields;
}

// juce::String's plain char constructor expects ASCII, so text with bytes above 127 has to be
// marked as UTF-8.
juce::String utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text));
}

class FeedbackScreen : public ScreenTest
{
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the screen would be built on a setup that failed.
        if (HasFatalFailure() || IsSkipped())
            return;
        // As the editor has it: 297 x 540, shown by its "Feedback" button.
        screen = std::make_unique<BugReportScreen>();
        screen->setBounds(0, 0, 297, 540);
        screen->setVisible(true);
    }

    void TearDown() override
    {
        // The screen goes before the base class stops the service it talks to. After a failed
        // SetUp the pointer is null and reset does nothing.
        screen.reset();
        ScreenTest::TearDown();
    }

    // Sets a field's text as typing would, change notification included.
    static void type(juce::TextEditor& field, const juce::String& text)
    {
        field.setText(text, true);
        drainMessages();
    }

    static void click(juce::Button& button)
    {
        // triggerClick merely posts a message; the handler runs while the queue is drained. A
        // button that is disabled by then ignores it.
        button.triggerClick();
        drainMessages();
    }

    void fillIn(const juce::String& email, const juce::String& feedback)
    {
        type(Access::email(*screen), email);
        type(Access::feedback(*screen), feedback);
    }

    // Submits and waits until the server has read the report.
    bool submit()
    {
        const auto before = server.requestCount();
        click(Access::submit(*screen));
        return pumpUntil([&] { return server.requestCount() == before + 1; });
    }

    // Waits until the worker has handed its reply to the message thread and it has been handled.
    bool replyHandled(std::size_t connections)
    {
        return pumpUntil([&] { return server.closedConnectionCount() >= connections; }) && drainMessages();
    }

    // Polls, because the label is updated from a timer and not at the moment the reply is handled.
    bool statusShows(const juce::String& text)
    {
        return pumpUntil([&] { return Access::status(*screen).getText() == text; }, 5s);
    }

    std::unique_ptr<BugReportScreen> screen;
};

TEST_F(FeedbackScreen, StartsEmptyWithSubmitDisabled)
{
    EXPECT_TRUE(Access::email(*screen).isEmpty());
    EXPECT_TRUE(Access::feedback(*screen).isEmpty());
    EXPECT_TRUE(Access::feedback(*screen).isMultiLine());
    EXPECT_FALSE(Access::email(*screen).isMultiLine());
    EXPECT_EQ(Access::email(*screen).getTextToShowWhenEmpty(), "Email (optional)");
    EXPECT_EQ(Access::feedback(*screen).getTextToShowWhenEmpty(), "Please provide your feedback");
    EXPECT_FALSE(Access::submit(*screen).isEnabled());
    EXPECT_TRUE(Access::cancel(*screen).isEnabled());
    EXPECT_FALSE(Access::spinner(*screen).isVisible());
    EXPECT_TRUE(Access::status(*screen).getText().isEmpty());
    EXPECT_EQ(screen->getTimerInterval(), 33);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(FeedbackScreen, SubmitFollowsTheFeedbackField)
{
    // This local name hides the fixture's submit(), which would wait for a request that must not
    // come here.
    auto& submit = Access::submit(*screen);
    auto& cancel = Access::cancel(*screen);

    type(Access::email(*screen), "me@example.com");
    EXPECT_FALSE(submit.isEnabled()) << "an address alone is no report";

    type(Access::feedback(*screen), "a");
    EXPECT_TRUE(submit.isEnabled());
    EXPECT_EQ(submit.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));
    EXPECT_EQ(cancel.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));

    type(Access::feedback(*screen), "");
    EXPECT_FALSE(submit.isEnabled());
    EXPECT_EQ(submit.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::NormalCursor));
    EXPECT_EQ(cancel.getMouseCursor(), juce::MouseCursor(juce::MouseCursor::PointingHandCursor));

    click(submit);
    EXPECT_EQ(server.requestCount(), 0u) << "a disabled Submit sends nothing";
}

// One form entry and the email value expected in the request. The name becomes part of the test's
// name, so it has to consist of letters and digits.
struct ReportCase
{
    const char* name;
    juce::String email;
    juce::String feedback;
    juce::String sentEmail;

    // Found by GoogleTest through argument lookup; it prints the name in place of the object's raw
    // bytes.
    friend void PrintTo(const ReportCase& reportCase, std::ostream* out) { *out << reportCase.name; }
};

class ReportBodies : public FeedbackScreen, public testing::WithParamInterface<ReportCase>
{
};

TEST_P(ReportBodies, CarryTheFiveFieldsInOrder)
{
    const auto& reportCase = GetParam();
    server.setResponse(reportPath, {200, "", {}});

    fillIn(reportCase.email, reportCase.feedback);
    ASSERT_TRUE(submit());
    // The reply is waited for even though the checks concern the request, so that it is not still
    // under way when the screen is torn down.
    ASSERT_TRUE(replyHandled(1));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().method, "POST");
    EXPECT_EQ(requests.front().target, reportPath);
    EXPECT_EQ(requests.front().header("Content-Type"), "application/x-www-form-urlencoded");

    // Comparing whole lists checks order, spelling and the absence of further fields at once. The
    // product version is a literal, so it has to be changed together with the one the screen
    // sends.
    const Fields expected{{"email", reportCase.sentEmail},
                          {"content", reportCase.feedback},
                          {"product_id", "tarrowby-velmora-drive"},
                          {"product_version", "1.1.0"},
                          {"machine_os", juce::SystemStats::getOperatingSystemName()}};
    EXPECT_EQ(formFields(requests.front().body), expected);
}

// The cases cover characters with a meaning in form encoding. The plus sign would come back as a
// space if sent bare, "&" would split the field, and "%" would start an escape. The last case adds
// a line break and a dash of three UTF-8 bytes. An empty address is replaced by "No Email", while
// other text goes out unchanged.
INSTANTIATE_TEST_SUITE_P(
    BugReportScreen, ReportBodies,
    testing::Values(ReportCase{"EmptyAddressSendsNoEmail", "", "Crackles at full drive", "No Email"},
                    ReportCase{"AddressAsTyped", "me+pedal@example.com", "Too quiet", "me+pedal@example.com"},
                    // No check of the address: whatever the field holds is sent.
                    ReportCase{"AnyAddressText", "not an address & more", "x", "not an address & more"},
                    ReportCase{"SeveralLinesAndUnicode", "",
                               utf8("Gate chatters\nwith the knob at 3 o'clock \xe2\x80\x93 50% & up"),
                               "No Email"}),
    [](const testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

TEST_F(FeedbackScreen, RightAfterSubmitTheFormStaysUsable)
{
    // With the reply held back, the checks below see the form while the report is still on its
    // way.
    server.hold(reportPath);
    server.setResponse(reportPath, {200, "", {}});

    // On a window, so that keyboard focus can be given.
    FocusWindow window(*screen);
    fillIn("me@example.com", "Hum when bypassed");
    // Focus starts in the feedback field, so finding it in the email field later shows that
    // submitting moved it.
    Access::feedback(*screen).grabKeyboardFocus();

    ASSERT_TRUE(submit());

    EXPECT_FALSE(Access::spinner(*screen).isVisible());
    EXPECT_TRUE(Access::submit(*screen).isEnabled());
    EXPECT_TRUE(Access::cancel(*screen).isEnabled());
    EXPECT_TRUE(Access::email(*screen).isEnabled());
    EXPECT_TRUE(Access::feedback(*screen).isEnabled());
    EXPECT_TRUE(Access::email(*screen).hasKeyboardFocus(true));
    EXPECT_TRUE(screen->isVisible());

    server.release(reportPath);
    ASSERT_TRUE(replyHandled(1));
    EXPECT_FALSE(screen->isVisible());
}

TEST_F(FeedbackScreen, ArrivedReportClosesAndClearsTheForm)
{
    server.setResponse(reportPath, {200, "thanks", {}});

    fillIn("me@example.com", "Lovely pedal");
    ASSERT_TRUE(submit());
    ASSERT_TRUE(pumpUntil([&] { return !screen->isVisible(); }));
    // Hiding may be noticed before the change notifications of the cleared fields have run, and
    // those disable "Submit".
    ASSERT_TRUE(drainMessages());

    EXPECT_TRUE(Access::email(*screen).isEmpty());
    EXPECT_TRUE(Access::feedback(*screen).isEmpty());
    EXPECT_FALSE(Access::submit(*screen).isEnabled()) << "the clearing's change notification disables it";
    EXPECT_TRUE(Access::status(*screen).getText().isEmpty());
}

// The two ways a report can fail here: the server answers with an error status, or no connection
// comes about.
enum class Failure
{
    serverError,
    refusedConnection,
};

const char* nameOf(Failure failure)
{
    return failure == Failure::serverError ? "Status500" : "RefusedConnection";
}

void PrintTo(Failure failure, std::ostream* out)
{
    *out << nameOf(failure);
}

class FailedReports : public FeedbackScreen, public testing::WithParamInterface<Failure>
{
};

// The message shows within the status line's timer and stays across "Cancel" and reopening
// until the next "Submit"; the fields keep their text for another try.
TEST_P(FailedReports, ShowTheMessageAndKeepTheText)
{
    // Kept in scope for the whole test, since the refusing address is derived from it.
    const RefusingPort closed;
    if (GetParam() == Failure::serverError)
        server.setResponse(reportPath, {500, R"({"error":"down"})", {}});
    else
        useServiceAddress(refusingAddress(closed));

    fillIn("me@example.com", "Buzz at high gain");
    // Not the fixture's submit(): with a refused connection the server gets no request and that
    // wait would run out.
    click(Access::submit(*screen));
    ASSERT_TRUE(statusShows(failureMessage));

    EXPECT_TRUE(screen->isVisible());
    EXPECT_EQ(Access::email(*screen).getText(), "me@example.com");
    EXPECT_EQ(Access::feedback(*screen).getText(), "Buzz at high gain");
    EXPECT_TRUE(Access::submit(*screen).isEnabled());

    click(Access::cancel(*screen));
    EXPECT_FALSE(screen->isVisible());
    EXPECT_TRUE(Access::email(*screen).isEmpty());
    EXPECT_TRUE(Access::feedback(*screen).isEmpty());

    screen->setVisible(true);
    // 100 ms covers about three ticks of the 33 ms timer, enough for a tick to wipe the message if
    // reopening had reset it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_EQ(Access::status(*screen).getText(), failureMessage);

    // The next report clears the message at once; it succeeds this time.
    useServiceAddress(server.baseAddress());
    // Holding the reply separates the two effects: the message must vanish through the new
    // "Submit" itself, before success is known.
    server.hold(reportPath);
    server.setResponse(reportPath, {200, "", {}});
    fillIn("", "Buzz at high gain, again");
    ASSERT_TRUE(submit());
    EXPECT_TRUE(Access::status(*screen).getText().isEmpty());

    server.release(reportPath);
    ASSERT_TRUE(pumpUntil([&] { return !screen->isVisible(); }));
    // Again a few timer ticks, so that a message set late would show up.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    EXPECT_TRUE(Access::status(*screen).getText().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BugReportScreen, FailedReports,
                         testing::Values(Failure::serverError, Failure::refusedConnection),
                         [](const testing::TestParamInfo<Failure>& info) { return nameOf(info.param); });

// What the user does between sending a report and the arrival of its reply.
enum class Meanwhile
{
    nothing,
    feedbackEdited,
    emailEdited,
    cancelledAndRestarted,
    cancelled,
};

// Pairs an action with its outcome: closes is true when the reply should hide and empty the form.
struct LateReplyCase
{
    const char* name;
    Meanwhile meanwhile;
    bool closes;

    friend void PrintTo(const LateReplyCase& lateCase, std::ostream* out) { *out << lateCase.name; }
};

class LateReplies : public FeedbackScreen, public testing::WithParamInterface<LateReplyCase>
{
};

// A report that arrives clears the form only while the form still holds what was sent: text the
// user has typed since is never wiped.
TEST_P(LateReplies, ClearOnlyTheFormTheyWereSentFrom)
{
    const auto& lateCase = GetParam();
    server.hold(reportPath);
    server.setResponse(reportPath, {200, "", {}});

    fillIn("", "First report");
    ASSERT_TRUE(submit());

    // These hold both the text typed below and the state expected if the form is left alone. The
    // switch therefore changes them together with the screen.
    juce::String email = "", feedback = "First report";
    bool visible = true;
    switch (lateCase.meanwhile)
    {
        case Meanwhile::nothing:
            break;
        case Meanwhile::feedbackEdited:
            feedback = "First report, and one more thing";
            break;
        case Meanwhile::emailEdited:
            email = "me@example.com";
            break;
        case Meanwhile::cancelledAndRestarted:
            // "Cancel" empties the fields, and the reopened form then receives a different text,
            // so the reply to the first report no longer matches it.
            click(Access::cancel(*screen));
            screen->setVisible(true);
            feedback = "Second report";
            break;
        case Meanwhile::cancelled:
            click(Access::cancel(*screen));
            feedback = "";
            visible = false;
            break;
    }
    // Also runs for the unchanged case, which retypes "First report": equal text must still count
    // as unchanged, even after new change notifications. For the cancelled case it writes empty
    // text into the hidden form.
    fillIn(email, feedback);

    server.release(reportPath);
    ASSERT_TRUE(replyHandled(1));
    // Handling the reply can post further messages, such as the change notifications of cleared
    // fields; this runs them before the checks.
    ASSERT_TRUE(drainMessages());

    if (lateCase.closes)
    {
        EXPECT_FALSE(screen->isVisible());
        EXPECT_TRUE(Access::feedback(*screen).isEmpty());
        EXPECT_FALSE(Access::submit(*screen).isEnabled());
    }
    else
    {
        EXPECT_EQ(screen->isVisible(), visible);
        EXPECT_EQ(Access::email(*screen).getText(), email);
        EXPECT_EQ(Access::feedback(*screen).getText(), feedback);
        // Holds for the cancelled case too: its feedback is empty, so "Submit" must be disabled.
        EXPECT_EQ(Access::submit(*screen).isEnabled(), feedback.isNotEmpty());
    }
    EXPECT_TRUE(Access::status(*screen).getText().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(BugReportScreen, LateReplies,
                         testing::Values(LateReplyCase{"FormUnchanged", Meanwhile::nothing, true},
                                         LateReplyCase{"FeedbackEdited", Meanwhile::feedbackEdited, false},
                                         LateReplyCase{"EmailEdited", Meanwhile::emailEdited, false},
                                         LateReplyCase{"CancelledAndRestarted",
                                                       Meanwhile::cancelledAndRestarted, false},
                                         LateReplyCase{"Cancelled", Meanwhile::cancelled, false}),
                         [](const testing::TestParamInfo<LateReplyCase>& info) { return info.param.name; });

// Submitted twice before any reply: each reply acts on its own.
TEST_F(FeedbackScreen, EachOfTwoReportsAnswersOnItsOwn)
{
    server.hold(reportPath);
    // An error status keeps the form open with its text, so both replies meet the same form and
    // neither closes it.
    server.setResponse(reportPath, {503, "", {}});

    fillIn("", "Twice");
    ASSERT_TRUE(submit());
    // Works while the first reply is held, because "Submit" stays enabled after sending.
    ASSERT_TRUE(submit());
    ASSERT_EQ(server.requestCount(), 2u);

    server.release(reportPath);
    ASSERT_TRUE(replyHandled(2));
    EXPECT_TRUE(statusShows(failureMessage));
    EXPECT_EQ(Access::feedback(*screen).getText(), "Twice");
}

TEST_F(FeedbackScreen, ReplyAfterTheScreenIsDestroyedIsDropped)
{
    server.hold(reportPath);
    server.setResponse(reportPath, {200, "", {}});

    fillIn("", "Closing the editor now");
    ASSERT_TRUE(submit());

    // Destroyed before the release, which guarantees that the reply comes too late for the screen.
    screen.reset();
    server.release(reportPath);
    // Pumping the message loop matters here: a callback for the old screen would run during this
    // wait.
    ASSERT_TRUE(replyHandled(1));
    // Nothing to look at: a reply that reached the destroyed screen would be a use after free,
    // which the sanitiser of the test build reports.
}

// Painted over the pedal in the editor's 297 x 540: the failure message must be drawn whole inside
// the screen, between the feedback field and "Submit".
TEST_F(FeedbackScreen, FailureMessageIsDrawnInsideTheScreen)
{
    editortest::saveSnapshot(renderOverPedal(*screen), "feedback_empty");

    server.setResponse(reportPath, {500, "", {}});
    fillIn("me@example.com", "The gate closes too early on soft notes.\nOtherwise great!");

    const auto background = juce::Colours::magenta;
    // Taken after the fields are filled, so their text is in both pictures and cancels out of the
    // comparison.
    const auto before = editortest::render(*screen, background);

    // Calls the handler directly, since a triggered click also flashes the button as pressed,
    // which could add differences outside the status line.
    screen->buttonClicked(&Access::submit(*screen));
    ASSERT_TRUE(statusShows(failureMessage));
    const auto after = editortest::render(*screen, background);
    editortest::saveSnapshot(renderOverPedal(*screen), "feedback_failed");

    // Only the status line differs between the two pictures.
    int changed = 0;
    juce::Rectangle<int> ink;
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
            if (!editortest::coloursNear(before.getPixelAt(x, y), after.getPixelAt(x, y), 40))
            {
                ++changed;
                // Grows a bounding box around the changed pixels. Right and bottom lie one past
                // the last pixel: (12, 300) and (200, 310) give x from 12 to 201 and y from 300 to
                // 311.
                ink = ink.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                    : ink.getUnion(juce::Rectangle<int>(x, y, 1, 1));
            }

    // Demands a real amount of ink first; the box says nothing about the message if hardly a pixel
    // changed.
    ASSERT_GT(changed, 300) << "the message is not visible";
    const auto feedbackBottom = Access::feedback(*screen).getBottom();
    const auto submitTop = Access::submit(*screen).getY();
    EXPECT_GT(ink.getY(), feedbackBottom);
    EXPECT_LT(ink.getBottom(), submitTop);
    EXPECT_GE(ink.getX(), 10);
    // 287 is the width of 297 less the same 10 pixel margin as on the left.
    EXPECT_LE(ink.getRight(), 287);
    EXPECT_TRUE(screen->getLocalBounds().contains(Access::status(*screen).getBounds()));
}
} // namespace
} // namespace velmora::test
