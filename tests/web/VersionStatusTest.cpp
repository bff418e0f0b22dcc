/*
 * Checks the version request and its outcome without a screen: a test sets the server's reply,
 * starts a check through VersionStatusTestAccess and pumps the message loop until latestVersion
 * changes. Listeners are placed straight into the status's list and record what they are told. A
 * reply without a usable version, like a failed connection, leaves the status at the running
 * version 1.1.0 and up to date, and tells nobody.
 */
#include "WebTestSupport.h"

#include <memory>

namespace velmora::test
{
namespace
{
struct RecordingListener : public VersionStatus::Listener
{
    // Keeps each call in order, so a test can see repeated calls as well as missing ones.
    void newVersionAvailable(const juce::String& version) override { told.push_back(version); }

    std::vector<juce::String> told;
};

// Every reply overwrites latestVersion, so a check has been answered once the marker is gone.
bool runCheck(VersionStatus& status)
{
    const juce::String unanswered{"(no reply yet)"};
    // Without the marker, a reply that repeats the previous version would change nothing and the
    // wait could not notice it. The marker must therefore differ from any version a test reports.
    status.latestVersion = unanswered;
    VersionStatusTestAccess::check(status);
    // Draining afterwards runs whatever is still queued, so callers can check the listeners
    // straight away. After a time-out it is skipped and the result is false.
    return pumpUntil([&] { return status.latestVersion != unanswered; }) && drainMessages();
}

using VersionCheck = LocalServiceTest;

TEST_F(VersionCheck, AsksForTheCurrentVersionOfTheProduct)
{
    server.setResponse("/api/version/current", {200, R"({"version_string":"1.1.0"})"});

    VersionStatus status;
    ASSERT_TRUE(drainMessages());
    // Unlike opening a screen, creating the status alone sends no request; it starts with an empty
    // version and counts as up to date.
    EXPECT_EQ(server.requestCount(), 0u) << "creating it contacts nothing";
    EXPECT_TRUE(status.latestVersion.isEmpty());
    EXPECT_TRUE(status.upToDate);

    ASSERT_TRUE(runCheck(status));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().method, "POST");
    EXPECT_EQ(requests.front().target, "/api/version/current");
    EXPECT_EQ(requests.front().body, "product_id=tarrowby-velmora-drive");
    EXPECT_EQ(requests.front().header("Content-Type"), "application/x-www-form-urlencoded");
}

// latestVersion and upToDate are the expected state after the check; upToDate also decides whether
// the listeners should have been told.
struct VersionReplyCase
{
    const char* name;
    // The HTTP status the server answers with. It does not decide the outcome: a 500 that carries
    // a version is taken like a 200.
    int status;
    std::string body;
    const char* latestVersion;
    bool upToDate;

    friend void PrintTo(const VersionReplyCase& replyCase, std::ostream* out) { *out << replyCase.name; }
};

class VersionReplies : public LocalServiceTest, public testing::WithParamInterface<VersionReplyCase>
{
};

TEST_P(VersionReplies, SetTheStatusAndTellTheListenersOfAnyOtherVersion)
{
    const auto& replyCase = GetParam();
    server.setResponse("/api/version/current", {replyCase.status, replyCase.body});

    VersionStatus status;
    RecordingListener first, second;
    // Replaces the whole list with raw pointers, so both listeners have to stay alive while the
    // check runs.
    VersionStatusTestAccess::listeners(status) = {&first, &second};

    ASSERT_TRUE(runCheck(status));

    const juce::String expected(replyCase.latestVersion);
    EXPECT_EQ(status.latestVersion, expected);
    EXPECT_EQ(status.upToDate, replyCase.upToDate);

    // For OlderVersion this is one entry, 1.0.9; for SameVersion it is empty. Both listeners must
    // match it exactly, so a second call would fail too.
    const auto told = replyCase.upToDate ? std::vector<juce::String>{} : std::vector<juce::String>{expected};
    EXPECT_EQ(first.told, told);
    EXPECT_EQ(second.told, told);
}

// The version is compared for being different, not newer: 1.0.9 and 1.1.0-beta both raise a notice
// against 1.1.0. A number is turned into text, so 2 becomes "2", while null, an object or an array
// counts as no version.
INSTANTIATE_TEST_SUITE_P(
    VersionStatus, VersionReplies,
    testing::Values(
        VersionReplyCase{"SameVersion", 200, R"({"version_string":"1.1.0"})", "1.1.0", true},
        VersionReplyCase{"OlderVersion", 200, R"({"version_string":"1.0.9"})", "1.0.9", false},
        VersionReplyCase{"NumberTwo", 200, R"({"version_string":2})", "2", false},
        VersionReplyCase{"SuffixIsAnotherVersion", 200, R"({"version_string":"1.1.0-beta"})", "1.1.0-beta",
                         false},
        // An empty or blank version is no version: it never raises an update notice.
        VersionReplyCase{"EmptyVersion", 200, R"({"version_string":""})", "1.1.0", true},
        VersionReplyCase{"BlankVersion", 200, R"({"version_string":" \t "})", "1.1.0", true},
        VersionReplyCase{"NullVersion", 200, R"({"version_string":null})", "1.1.0", true},
        VersionReplyCase{"ObjectVersion", 200, R"({"version_string":{"major":1}})", "1.1.0", true},
        VersionReplyCase{"EmptyReply", 200, "", "1.1.0", true},
        VersionReplyCase{"NotJson", 200, "<html>busy</html>", "1.1.0", true},
        VersionReplyCase{"Array", 200, R"(["1.0.9"])", "1.1.0", true},
        VersionReplyCase{"NoProperty", 200, R"({"version":"1.0.9"})", "1.1.0", true},
        VersionReplyCase{"ErrorStatusWithVersion", 500, R"({"version_string":"1.2.0"})", "1.2.0", false}),
    [](const testing::TestParamInfo<VersionReplyCase>& info) { return info.param.name; });

TEST_F(VersionCheck, ListenerTwiceIsToldTwiceAndNullIsSkipped)
{
    server.setResponse("/api/version/current", {200, R"({"version_string":"1.0.9"})"});

    VersionStatus status;
    RecordingListener twice, once;
    // Two entries for one listener around a null: the walk has to step over the null and still
    // reach the entries behind it.
    VersionStatusTestAccess::listeners(status) = {&twice, nullptr, &once, &twice};

    ASSERT_TRUE(runCheck(status));

    EXPECT_EQ(twice.told, (std::vector<juce::String>{"1.0.9", "1.0.9"}));
    EXPECT_EQ(once.told, (std::vector<juce::String>{"1.0.9"}));
}

// Without listeners the status still follows each reply; a failed check counts as up to date
// again, even after an earlier one found another version.
TEST_F(VersionCheck, EachReplyOverwritesTheLastOne)
{
    // One status goes through all four checks, so each result has to replace what the previous
    // check left.
    VersionStatus status;

    server.setResponse("/api/version/current", {200, R"({"version_string":"1.0.9"})"});
    ASSERT_TRUE(runCheck(status));
    EXPECT_EQ(status.latestVersion, "1.0.9");
    EXPECT_FALSE(status.upToDate);

    // The body is not JSON, so no version can be read from it and the status falls back to 1.1.0.
    server.setResponse("/api/version/current", {503, "unavailable"});
    ASSERT_TRUE(runCheck(status));
    EXPECT_EQ(status.latestVersion, "1.1.0");
    EXPECT_TRUE(status.upToDate);

    server.setResponse("/api/version/current", {200, R"({"version_string":"1.2.0"})"});
    ASSERT_TRUE(runCheck(status));
    EXPECT_FALSE(status.upToDate);

    const RefusingPort closed;
    useServiceAddress(refusingAddress(closed));
    // The connection is refused, yet latestVersion is still overwritten, which is what lets
    // runCheck notice that the check has ended.
    ASSERT_TRUE(runCheck(status));
    EXPECT_EQ(status.latestVersion, "1.1.0");
    EXPECT_TRUE(status.upToDate);
}

TEST_F(VersionCheck, DestroyedWhileCheckingDropsTheReply)
{
    server.hold("/api/version/current");
    server.setResponse("/api/version/current", {200, R"({"version_string":"1.0.9"})"});

    // Declared before the status so that it outlives it; a late call would then be recorded
    // instead of touching a dead listener.
    RecordingListener listener;
    auto status = std::make_unique<VersionStatus>();
    VersionStatusTestAccess::listeners(*status) = {&listener};
    VersionStatusTestAccess::check(*status);
    // Waits until the request has reached the server, so the status is destroyed with its check
    // truly in flight.
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }));

    status.reset();
    // Released only after the status is gone, so the reply cannot arrive early and be handled
    // normally.
    server.release("/api/version/current");
    ASSERT_TRUE(pumpUntil([&] { return server.closedConnectionCount() == 1; }));
    // The closed connection means that the reply has been posted; draining runs it now, and a
    // callback that still reached the listener would be caught below.
    ASSERT_TRUE(drainMessages());

    EXPECT_TRUE(listener.told.empty());
}
} // namespace
} // namespace velmora::test
