#include "WebTestSupport.h"

#include <memory>
#include <optional>

namespace velmora::test
{
namespace
{
juce::String utf8(const char* text)
{
    return juce::String(juce::CharPointer_UTF8(text));
}

TEST(ServiceAddress, BuiltInAddressWithApiBelowIt)
{
    const TestSender sender;
    const auto expected = juce::String(VELMORA_EXPECTED_SERVICE_URL).trimCharactersAtEnd("/") + "/api";

    EXPECT_EQ(sender.getBaseURL().toString(true), expected);
#if !VELMORA_ALLOW_PLAIN_HTTP
    EXPECT_TRUE(expected.startsWith("https://"));
#endif
}

#if VELMORA_ALLOW_PLAIN_HTTP
TEST(ServiceAddress, OverrideReplacesAndRestoresTheAddress)
{
    const TestSender sender;
    const auto builtIn = sender.getBaseURL().toString(true);

    WebHelper::setServiceAddressOverride(juce::URL("http://127.0.0.1:8123"));
    EXPECT_EQ(sender.getBaseURL().toString(true), "http://127.0.0.1:8123/api");

    WebHelper::setServiceAddressOverride({});
    EXPECT_EQ(sender.getBaseURL().toString(true), builtIn);
}
#endif

// Plain http goes out only from a build that allows it; elsewhere the request never leaves.
TEST(Transport, PlainHttpOnlyWhereTheBuildAllowsIt)
{
    TestHttpServer server;
    ASSERT_TRUE(server.start());
    server.setResponse("/direct", {200, "reached", {}});

    TestSender sender;
    sender.post(juce::URL(server.baseAddress()).getChildURL("direct"));
    ASSERT_TRUE(pumpUntil([&] { return !sender.replies.empty(); }));

#if VELMORA_ALLOW_PLAIN_HTTP
    EXPECT_EQ(sender.replies.front(), (Reply{200, "reached"}));
    EXPECT_EQ(server.requestCount(), 1u);
#else
    EXPECT_EQ(sender.replies.front(), (Reply{0, {}}));
    EXPECT_EQ(server.requestCount(), 0u);
#endif
}

TEST_F(LocalServiceTest, PostsTheFieldsFormEncodedInTheirOrder)
{
    server.setResponse("/api/support/echo", {200, "ok", {}});

    TestSender sender;
    sender.post(sender.getBaseURL()
                    .getChildURL("support/echo")
                    .withParameter("email", "a&b=c d@example.com")
                    .withParameter("content", utf8("Gr\xc3\xbc\xc3\x9f"
                                                   "e \xe2\x98\x83\r\n+"))
                    .withParameter("empty", "")
                    .withParameter("product_id", "tarrowby-velmora-drive")
                    .withParameter("k y", "_-.~*"));
    ASSERT_TRUE(pumpUntil([&] { return !sender.replies.empty(); }));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();

    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/support/echo");
    // JUCE escapes a space as %20 and sends a field with an empty value as its bare name.
    EXPECT_EQ(request.body, "email=a%26b%3Dc%20d%40example.com"
                            "&content=Gr%C3%BC%C3%9Fe%20%E2%98%83%0D%0A%2B"
                            "&empty"
                            "&product_id=tarrowby-velmora-drive"
                            "&k%20y=_-.~%2A");
    EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.header("Content-Length"), std::to_string(request.body.size()));
    EXPECT_EQ(request.header("Cookie"), std::nullopt);
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
    EXPECT_EQ(sender.replies, (std::vector<Reply>{{200, "ok"}}));
}

// A long field, more than one read of the socket, arrives whole and unchanged.
TEST_F(LocalServiceTest, LongFieldArrivesWhole)
{
    server.setResponse("/api/support/echo", {200, "ok", {}});
    const std::string words(20000, 'w');

    TestSender sender;
    sender.post(sender.getBaseURL().getChildURL("support/echo").withParameter("content", words.c_str()));
    ASSERT_TRUE(pumpUntil([&] { return !sender.replies.empty(); }));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests.front().body, "content=" + words);
    EXPECT_EQ(sender.replies, (std::vector<Reply>{{200, "ok"}}));
}

struct ReplyCase
{
    const char* name;
    std::optional<HttpResponse> response; // or, when empty, the raw bytes below
    std::string raw;
    Reply expected;

    friend void PrintTo(const ReplyCase& replyCase, std::ostream* out) { *out << replyCase.name; }
};

class ReplyCases : public LocalServiceTest, public testing::WithParamInterface<ReplyCase>
{
};

TEST_P(ReplyCases, ReachTheCallbackAsStatusAndText)
{
    const auto& replyCase = GetParam();
    if (replyCase.response)
        server.setResponse("/api/reply", *replyCase.response);
    else
        server.setRawResponse("/api/reply", replyCase.raw);

    TestSender sender;
    sender.postBelowBase("reply");
    ASSERT_TRUE(pumpUntil([&] { return !sender.replies.empty(); }));
    ASSERT_TRUE(drainMessages());

    EXPECT_EQ(sender.replies, std::vector<Reply>{replyCase.expected});
}

INSTANTIATE_TEST_SUITE_P(
    WebHelper, ReplyCases,
    testing::Values(
        ReplyCase{"Text", HttpResponse{200, "hello", {}}, {}, {200, "hello"}},
        ReplyCase{"EmptyBody", HttpResponse{200, "", {}}, {}, {200, ""}},
        ReplyCase{
            "ErrorStatusKeepsItsBody", HttpResponse{500, R"({"error":1})", {}}, {}, {500, R"({"error":1})"}},
        ReplyCase{"NotFound", HttpResponse{404, "missing", {}}, {}, {404, "missing"}},
        ReplyCase{"StopsAtZeroByte", HttpResponse{200, std::string("abc\0def", 7), {}}, {}, {200, "abc"}},
        ReplyCase{"DecodedAsUtf8",
                  HttpResponse{200,
                               "Gr\xc3\xbc\xc3\x9f"
                               "e \xe2\x98\x83",
                               {}},
                  {},
                  {200, utf8("Gr\xc3\xbc\xc3\x9f"
                             "e \xe2\x98\x83")}},
        // The status line arrives, the promised body never does: a status but no stream.
        ReplyCase{
            "StatusWithoutStream", std::nullopt, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", {200, ""}},
        ReplyCase{"NotHttp", std::nullopt, "hello\r\n", {0, ""}}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST_F(LocalServiceTest, RefusedConnectionGivesStatusZero)
{
    const RefusingPort closed;
    ASSERT_NE(closed.port(), 0);
    useServiceAddress(refusingAddress(closed));

    TestSender sender;
    sender.postBelowBase("version/current");
    ASSERT_TRUE(pumpUntil([&] { return !sender.replies.empty(); }));
    ASSERT_TRUE(drainMessages());

    EXPECT_EQ(sender.replies, (std::vector<Reply>{{0, ""}}));
}

// The server takes the connection and the request, and never answers. The call returns at once
// and the message loop keeps running; JUCE's time-out (a transfer slower than 100 bytes/s for
// 5 s aborts it) ends the request with status 0, and the worker closes its connection.
TEST_F(LocalServiceTest, ServerThatNeverAnswersEndsWithStatusZero)
{
    server.hold("/api/silent");

    TestSender sender;
    sender.postBelowBase("silent");

    auto loopRan = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([loopRan] { *loopRan = true; });
    ASSERT_TRUE(pumpUntil([&] { return *loopRan && server.requestCount() == 1; }));
    EXPECT_TRUE(sender.replies.empty());

    ASSERT_TRUE(pumpUntil([&] { return !sender.replies.empty(); }));
    ASSERT_TRUE(pumpUntil([&] { return server.closedConnectionCount() == 1; }));
    ASSERT_TRUE(drainMessages());

    EXPECT_EQ(sender.replies, (std::vector<Reply>{{0, ""}}));
}

// Its callback touches the sender and a counter outside it.
class CountingSender : public WebHelper
{
public:
    explicit CountingSender(int& deliveriesToCount)
        : deliveries(deliveriesToCount)
    {
    }

    void postBelowBase(const juce::String& path)
    {
        runPostHTTP(getBaseURL().getChildURL(path),
                    [this](int, const juce::String&)
                    {
                        ++ownDeliveries;
                        ++deliveries;
                    });
    }

private:
    int& deliveries;
    int ownDeliveries = 0;
};

TEST_F(LocalServiceTest, SenderDestroyedInFlightGetsNoCallback)
{
    server.hold("/api/slow");
    server.setResponse("/api/slow", {200, "too late", {}});

    int deliveries = 0;
    auto sender = std::make_unique<CountingSender>(deliveries);
    sender->postBelowBase("slow");
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }));

    sender.reset();
    server.release("/api/slow");

    // The worker posts its reply before it lets go of the connection, so once the server sees
    // the connection closed, draining the queue delivers (and drops) that reply.
    ASSERT_TRUE(pumpUntil([&] { return server.closedConnectionCount() == 1; }));
    ASSERT_TRUE(drainMessages());

    EXPECT_EQ(deliveries, 0);
}

TEST_F(LocalServiceTest, TwoRequestsInFlightEachAnswerOnceInReplyOrder)
{
    server.hold("/api/first");
    server.hold("/api/second");
    server.setResponse("/api/first", {200, "first", {}});
    server.setResponse("/api/second", {200, "second", {}});

    TestSender sender;
    sender.postBelowBase("first");
    sender.postBelowBase("second");

    // Both are held at the server at the same time, so each runs on a thread of its own.
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 2; }));

    server.release("/api/second");
    ASSERT_TRUE(pumpUntil([&] { return sender.replies.size() == 1; }));
    server.release("/api/first");
    ASSERT_TRUE(pumpUntil([&] { return sender.replies.size() == 2; }));

    ASSERT_TRUE(pumpUntil([&] { return server.closedConnectionCount() == 2; }));
    ASSERT_TRUE(drainMessages());

    EXPECT_EQ(sender.replies, (std::vector<Reply>{{200, "second"}, {200, "first"}}));
}
} // namespace
} // namespace velmora::test
