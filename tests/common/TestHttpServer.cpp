/*
 * A small HTTP/1.1 server on the loopback interface that records requests and answers them from a
 * table of routes keyed by path. One thread accepts connections and starts a further thread for
 * each, which reads requests in turn, waits while the route is held, and replies. The mutex guards
 * the routes, the records and the stopping flag; the condition variable announces changes both to
 * held connections and to tests that wait. Blocking reads and accepts also poll a wake pipe,
 * through which stop ends them before it joins the threads.
 */
#include "TestHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace velmora::test
{
namespace
{
constexpr std::size_t maxHeaderBytes = 64 * 1024;
// How often a held connection looks whether its client has given up.
constexpr auto heldPollInterval = std::chrono::milliseconds(20);

bool equalsIgnoreCase(std::string_view a, std::string_view b)
{
    // tolower is undefined for negative values, which a plain char may hold, hence the casts.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) {
                                                  return std::tolower(static_cast<unsigned char>(x)) ==
                                                         std::tolower(static_cast<unsigned char>(y));
                                              });
}

std::string trim(std::string_view s)
{
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

const char* reasonPhrase(int status)
{
    switch (status)
    {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

std::string pathOf(const std::string& target)
{
    // Without a '?', find gives npos and substr keeps the whole target; "/a?x=1" becomes "/a".
    return target.substr(0, target.find('?'));
}

// Tells without blocking whether the peer is gone. Peeking leaves the byte in place, so a further
// request sent early is not lost. While such unread bytes wait, the client counts as still there,
// even if it has closed behind them.
bool clientHasClosed(int fd)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    char byte;
    const auto n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}
} // namespace

std::string HttpRequest::path() const
{
    return pathOf(target);
}

std::optional<std::string> HttpRequest::header(std::string_view name) const
{
    // The first header of that name wins if it occurs more than once.
    for (const auto& [key, value] : headers)
        if (equalsIgnoreCase(key, name))
            return value;
    return std::nullopt;
}

TestHttpServer::TestHttpServer() = default;

TestHttpServer::~TestHttpServer()
{
    stop();
}

bool TestHttpServer::start()
{
    // Makes a restart possible: the old threads and descriptors go first. Routes, recorded
    // requests and the closed count carry over.
    stop();

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    wakeRead = pipeFds[0];
    wakeWrite = pipeFds[1];

    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
    {
        stop();
        return false;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reads back, so that
    // servers in parallel tests do not collide.
    address.sin_port = 0;
    socklen_t length = sizeof(address);

    if (bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listenFd, 64) != 0 ||
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        // stop also cleans up a half-finished start: it closes only descriptors that are not -1
        // and joins only threads that exist.
        stop();
        return false;
    }

    boundPort = ntohs(address.sin_port);
    {
        // Must come before the acceptor starts, because the stop above left the flag set and the
        // acceptor would quit at its first connection.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = false;
    }
    acceptor = std::thread([this] { acceptLoop(); });
    return true;
}

void TestHttpServer::stop()
{
    {
        // Set under the lock so that a held connection cannot miss it between testing the flag and
        // starting to wait.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();

    // The pipe is never read, so once written it wakes every poll for good.
    if (wakeWrite >= 0)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = write(wakeWrite, &byte, 1);
    }

    // The acceptor goes first: it alone adds to connectionThreads, so afterwards the list can be
    // walked without the lock. Holding the lock while joining would deadlock, as the connection
    // threads take it themselves.
    if (acceptor.joinable())
        acceptor.join();

    for (auto& thread : connectionThreads)
        thread.join();
    connectionThreads.clear();

    // Closed only now that no thread polls them any more; otherwise a reused descriptor number
    // could be polled by mistake.
    for (int* fd : {&listenFd, &wakeRead, &wakeWrite})
    {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    boundPort = 0;
}

std::string TestHttpServer::baseAddress() const
{
    return "http://127.0.0.1:" + std::to_string(boundPort);
}

void TestHttpServer::setResponse(const std::string& path, HttpResponse response)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto& route = routes[path];
    route.response = std::move(response);
    // A raw reply takes precedence in serve, so it has to be dropped for the new response to show.
    // Whether the path is held stays as it was.
    route.raw.reset();
}

void TestHttpServer::setRawResponse(const std::string& path, std::string bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    routes[path].raw = std::move(bytes);
}

void TestHttpServer::hold(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Creates the route if the path has none. Requests that arrive are still recorded, and get the
    // response in force at their release, not at their arrival.
    routes[path].held = true;
}

void TestHttpServer::release(const std::string& path)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        routes[path].held = false;
    }
    changed.notify_all();
}

std::vector<HttpRequest> TestHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

std::size_t TestHttpServer::requestCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received.size();
}

std::size_t TestHttpServer::closedConnectionCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return closedConnections;
}

bool TestHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    // Counts from the server's construction, not from this call, so requests that came earlier
    // satisfy it at once. Returns false on timeout.
    return changed.wait_for(lock, timeout, [&] { return received.size() >= count; });
}

bool TestHttpServer::waitForClosedConnections(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return closedConnections >= count; });
}

// Waits without a time limit until fd has something to report, or returns false once the server
// stops. Hang-ups and errors on fd also return true, and the caller's next recv or accept then
// meets them.
bool TestHttpServer::waitReadable(int fd) const
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};

    for (;;)
    {
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // The wake pipe is looked at first, so stopping wins even if fd has data waiting.
        if (ready < 0 || fds[1].revents != 0)
            return false;
        if (fds[0].revents != 0)
            return true;
    }
}

bool TestHttpServer::sendAll(int fd, std::string_view bytes) const
{
    while (!bytes.empty())
    {
        // send may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL
        // turns a closed peer into an error instead of a SIGPIPE that would end the test process.
        const auto sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

void TestHttpServer::acceptLoop()
{
    while (waitReadable(listenFd))
    {
        const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;

        std::lock_guard<std::mutex> lock(mutex);
        if (stopping)
        {
            close(fd);
            break;
        }
        connectionThreads.emplace_back([this, fd] { serve(fd); });
    }
}

// Reads one request into `request`, keeping any bytes after it in `buffer`.
TestHttpServer::ReadResult TestHttpServer::readRequest(int fd, std::string& buffer, HttpRequest& request)
{
    // Stays aborted if waitReadable fails, as when the server stops; readMore changes it only when
    // recv finds the connection ended or broken.
    auto result = ReadResult::aborted;
    auto readMore = [&]
    {
        if (!waitReadable(fd))
            return false;
        char chunk[4096];
        const auto n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0)
        {
            result = ReadResult::closedByClient;
            return false;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    };

    std::size_t headerEnd;
    // The limit is tested before each read, so the buffer can pass it by one chunk at most: 65536
    // bytes still allow another 4096. Too long a header is aborted and not counted as closed by
    // the client.
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos)
        if (buffer.size() > maxHeaderBytes || !readMore())
            return buffer.size() > maxHeaderBytes ? ReadResult::aborted : result;

    // A view into buffer, which readMore may reallocate. Whatever is needed from it is copied into
    // the request before the body is read.
    const std::string_view head(buffer.data(), headerEnd);
    auto lineEnd = head.find("\r\n");
    const auto requestLine = head.substr(0, lineEnd);

    const auto firstSpace = requestLine.find(' ');
    // If there was no first space, npos + 1 wraps to 0 and this search finds none either; the test
    // below rejects both cases.
    const auto secondSpace = requestLine.find(' ', firstSpace + 1);
    if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos)
        return ReadResult::aborted;

    request.method = std::string(requestLine.substr(0, firstSpace));
    request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    request.version = std::string(requestLine.substr(secondSpace + 1));

    while (lineEnd != std::string_view::npos)
    {
        const auto start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const auto line =
            head.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }

    // A missing or non-numeric length leaves this at 0, and the body is empty.
    std::size_t contentLength = 0;
    if (const auto value = request.header("Content-Length"))
        contentLength = static_cast<std::size_t>(std::strtoull(value->c_str(), nullptr, 10));

    // Such a client may hold its body back until it gets this interim reply, while the loop below
    // waits for the body.
    const auto expect = request.header("Expect");
    if (expect && equalsIgnoreCase(*expect, "100-continue"))
        sendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");

    const auto bodyStart = headerEnd + 4;
    while (buffer.size() < bodyStart + contentLength)
        if (!readMore())
            return result;

    request.body = buffer.substr(bodyStart, contentLength);
    // Leaves the start of the next request for the next call. With headerEnd = 60 and a length of
    // 5, the body starts at 64 and 69 bytes are removed.
    buffer.erase(0, bodyStart + contentLength);
    return ReadResult::request;
}

void TestHttpServer::serve(int fd)
{
    std::string buffer;
    bool closedByClient = false;

    for (;;)
    {
        HttpRequest request;
        const auto result = readRequest(fd, buffer, request);
        if (result != ReadResult::request)
        {
            closedByClient = result == ReadResult::closedByClient;
            break;
        }

        // Taken before the request is moved into the record.
        const auto path = request.path();
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Recorded before any holding, so a test can wait for the request to arrive and then
            // act while it is held.
            received.push_back(std::move(request));
        }
        changed.notify_all();

        Route route;
        bool answer = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            for (;;)
            {
                if (stopping)
                    break;
                const auto found = routes.find(path);
                if (found == routes.end() || !found->second.held)
                {
                    // Copied under the lock, so that the reply can be sent without it. An unknown
                    // path keeps the default-constructed Route.
                    if (found != routes.end())
                        route = found->second;
                    answer = true;
                    break;
                }

                // A client's disconnect does not signal the condition variable, so the wait is cut
                // into slices and the socket checked after each.
                changed.wait_for(lock, heldPollInterval);

                lock.unlock();
                const bool gone = clientHasClosed(fd);
                // The routes may have changed while unlocked, so the loop looks the path up again
                // instead of reusing found.
                lock.lock();
                if (gone)
                {
                    closedByClient = true;
                    break;
                }
            }
        }

        if (!answer)
            break;

        if (route.raw)
        {
            sendAll(fd, *route.raw);
            // Raw bytes need not state their own length, so closing the connection marks their
            // end.
            break;
        }

        std::string reply = "HTTP/1.1 " + std::to_string(route.response.status) + " " +
                            reasonPhrase(route.response.status) + "\r\n";
        for (const auto& [name, value] : route.response.headers)
            reply += name + ": " + value + "\r\n";
        // The connection stays open for further requests, so the client needs the length to find
        // the end of the body.
        reply += "Content-Length: " + std::to_string(route.response.body.size()) + "\r\n\r\n";
        reply += route.response.body;

        if (!sendAll(fd, reply))
            break;
    }

    close(fd);

    // Counts a client that leaves between requests as well as one that gives up on a held reply.
    // Stopping, malformed requests and failed sends do not count.
    if (closedByClient)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++closedConnections;
        }
        changed.notify_all();
    }
}
} // namespace velmora::test
