#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for tests, on a port the OS chooses. It records every
// request it reads (method, target, headers, body) and answers each path with what the test
// programmed: a status, headers and a body, raw bytes, or nothing at all until released.
// Every connection has its own thread, so a request that is held never delays another one.
// Request bodies are read by Content-Length (a client that sends "Expect: 100-continue" gets
// its "100 Continue"); chunked request bodies are not supported.
namespace velmora::test
{
struct HttpRequest
{
    std::string method;
    std::string target; // as on the request line: path and query
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // in the order received
    std::string body;

    std::string path() const;                                       // the target up to its '?'
    std::optional<std::string> header(std::string_view name) const; // case-insensitive, first one
};

struct HttpResponse
{
    int status = 200;
    std::string body;
    // Sent after the status line; Content-Length is always added.
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
};

class TestHttpServer
{
public:
    TestHttpServer();
    ~TestHttpServer(); // stops the server

    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    // Binds 127.0.0.1 on a free port and starts accepting; false when no socket could be had.
    bool start();
    // Closes the listening socket and every connection, and joins every thread. Idempotent.
    void stop();

    int port() const { return boundPort; }
    std::string baseAddress() const; // "http://127.0.0.1:<port>"

    // What a path (the target without its query) is answered with; unknown paths get 404.
    void setResponse(const std::string& path, HttpResponse response);
    // Bytes sent verbatim instead of a response, after which the connection is closed.
    void setRawResponse(const std::string& path, std::string bytes);
    // Requests to the path are read and recorded but not answered until release(path) (or
    // ever, when never released: a server that accepts and never answers).
    void hold(const std::string& path);
    void release(const std::string& path);

    std::vector<HttpRequest> requests() const;
    std::size_t requestCount() const;
    // Connections whose client closed them (after zero or more requests).
    std::size_t closedConnectionCount() const;

    // Block the calling thread until the count is reached or the time is up.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
    bool waitForClosedConnections(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Route
    {
        HttpResponse response{404, {}, {}};
        std::optional<std::string> raw;
        bool held = false;
    };

    void acceptLoop();
    void serve(int fd);
    bool waitReadable(int fd) const;
    enum class ReadResult
    {
        request,
        closedByClient,
        aborted, // the server is stopping, or the request is malformed
    };
    ReadResult readRequest(int fd, std::string& buffer, HttpRequest& request);
    bool sendAll(int fd, std::string_view bytes) const;

    int listenFd = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    int boundPort = 0;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, Route> routes;
    std::vector<HttpRequest> received;
    std::size_t closedConnections = 0;

    std::thread acceptor;
    std::vector<std::thread> connectionThreads;
};
} // namespace velmora::test
