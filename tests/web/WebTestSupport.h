#pragma once

#include "tests/common/TestHttpServer.h"
#include "web/VersionStatus.h"
#include "web/WebHelper.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace velmora::test
{
using namespace std::chrono_literals;

// Runs the message loop in short slices until the condition holds; false when the bound ran out
// first (a bound against hanging, not a timing requirement).
template <typename Condition>
bool pumpUntil(Condition condition, std::chrono::milliseconds bound = 30s)
{
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

// Returns once every message posted before the call has been delivered: the queue is FIFO.
inline bool drainMessages()
{
    auto reached = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([reached] { *reached = true; });
    return pumpUntil([reached] { return *reached; });
}

// Threads of this process, as the kernel lists them; an ended thread is no longer among them.
inline std::size_t threadCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

struct Reply
{
    int status;
    juce::String text;

    bool operator==(const Reply& other) const { return status == other.status && text == other.text; }
};

inline std::ostream& operator<<(std::ostream& out, const Reply& reply)
{
    return out << "(" << reply.status << ", \"" << reply.text.toStdString() << "\")";
}

// A WebHelper that sends whatever URL a test gives it and records the replies it is handed.
class TestSender : public WebHelper
{
public:
    using WebHelper::getBaseURL;

    void post(const juce::URL& request)
    {
        runPostHTTP(request,
                    [this](int status, const juce::String& text) {
                        replies.push_back({status, text});
                    });
    }

    void postBelowBase(const juce::String& path) { post(getBaseURL().getChildURL(path)); }

    std::vector<Reply> replies;
};

// A port on 127.0.0.1 that refuses connections: bound, so nobody else takes it, but not listening.
class RefusingPort
{
public:
    RefusingPort()
    {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            number = ntohs(address.sin_port);
    }

    ~RefusingPort()
    {
        if (fd >= 0)
            close(fd);
    }

    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return number; }

private:
    int fd = -1;
    int number = 0;
};

// A local server that every WebHelper of the test talks to instead of the built-in address.
// Only a build that allows plain http can do that; elsewhere these tests are skipped. Each test
// ends only once every worker thread it started has ended.
class LocalServiceTest : public testing::Test
{
protected:
    void SetUp() override
    {
#if VELMORA_ALLOW_PLAIN_HTTP
        threadsBefore = threadCount();
        ASSERT_TRUE(server.start());
        useServiceAddress(server.baseAddress());
#else
        GTEST_SKIP() << "this build talks HTTPS only; configure with -DVELMORA_ALLOW_PLAIN_HTTP=ON "
                        "to run the tests against a local server";
#endif
    }

    void TearDown() override
    {
#if VELMORA_ALLOW_PLAIN_HTTP
        WebHelper::setServiceAddressOverride({});
        server.stop();
        EXPECT_TRUE(pumpUntil([this] { return threadCount() <= threadsBefore; }))
            << "a request's worker thread is still running";
#endif
    }

    // Points every WebHelper at another address for the rest of the test.
    static void useServiceAddress([[maybe_unused]] const juce::String& address)
    {
#if VELMORA_ALLOW_PLAIN_HTTP
        WebHelper::setServiceAddressOverride(juce::URL(address));
#endif
    }

    static juce::String refusingAddress(const RefusingPort& port)
    {
        return "http://127.0.0.1:" + juce::String(port.port());
    }

    TestHttpServer server;
    std::size_t threadsBefore = 0;
};
} // namespace velmora::test

// The test's way in to what only the update screen may use.
struct VersionStatusTestAccess
{
    static void check(VersionStatus& status) { status.getVersionFromServer(); }
    static std::vector<VersionStatus::Listener*>& listeners(VersionStatus& status)
    {
        return status.listeners;
    }
};
