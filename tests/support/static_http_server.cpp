/*
 * Serves one in-memory file over HTTP/1.1, one answer per connection. The constructor listens and
 * starts run, which accepts connections and gives each one its own worker thread running serve.
 * The destructor sets stop_, joins the accept thread first so workers_ stops growing, then joins
 * each worker. serve reads one head and records it. It answers 404 unless the request is a GET or
 * HEAD of path_, and otherwise sends the whole file or one range from parseRange, throttled when a
 * rate is set.
 */
#include "support/static_http_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "support/loopback.h"

namespace fake {

namespace {

// Poll slice of the accept and read loops, so stop_ is noticed within about this long.
constexpr int kPollMs = 20;
constexpr int kRequestTimeoutMs = 5000;

// "bytes=first-last" or "bytes=first-": the range within size, or false.
bool parseRange(const std::string& head, std::size_t size, std::size_t* first, std::size_t* last) {
    const std::string key = "\r\nrange: bytes=";
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find(key);
    if (at == std::string::npos) return false;
    unsigned long long a = 0, b = 0;
    const char* rangeText = head.c_str() + at + key.size();
    if (std::sscanf(rangeText, "%llu-%llu", &a, &b) == 2) {
        if (a > b || a >= size) return false;
        *first = a;
        *last = b < size ? b : size - 1;
        return true;
    }
    if (std::sscanf(rangeText, "%llu-", &a) == 1 && a < size) {
        *first = a;
        *last = size - 1;
        return true;
    }
    return false;
}

}  // namespace

StaticHttpServer::StaticHttpServer(std::uint32_t address, std::string path, std::string content,
                                   std::string contentType, std::size_t bytesPerSecond,
                                   std::string extraHeaders)
    : path_(std::move(path)),
      content_(std::move(content)),
      contentType_(std::move(contentType)),
      bytesPerSecond_(bytesPerSecond),
      extraHeaders_(std::move(extraHeaders)) {
    // Port 0 means listening failed: no thread starts and listening() reports false.
    port_ = loopback::listenOnFreePort(listener_, address, true);
    if (port_ == 0) return;
    thread_ = std::thread([this] { run(); });
}

StaticHttpServer::~StaticHttpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (std::thread& t : workers_) t.join();
}

std::vector<std::string> StaticHttpServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void StaticHttpServer::run() {
    while (!stop_) {
        if (listener_.waitReadable(kPollMs) != net::NetError::None) continue;
        net::Socket connection;
        if (listener_.accept(&connection) != net::NetError::None) continue;
        // A thread per connection, so a throttled answer does not hold up other clients.
        workers_.emplace_back([this, c = std::move(connection)]() mutable { serve(std::move(c)); });
    }
}

void StaticHttpServer::serve(net::Socket connection) {
    connection.setSendTimeout(kRequestTimeoutMs);
    std::string head;
    char buffer[2048];
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    while (!stop_ && head.find("\r\n\r\n") == std::string::npos) {
        // A head over 16 KiB, or one not whole within the limit, is dropped unrecorded; the client
        // just sees the connection close.
        if (std::chrono::steady_clock::now() > deadline || head.size() > 16384) return;
        if (connection.waitReadable(kPollMs) != net::NetError::None) continue;
        const net::IoResult r = connection.receive(buffer, sizeof buffer);
        if (!r.ok()) return;
        head.append(buffer, r.bytes);
    }
    if (stop_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(head.substr(0, head.find("\r\n\r\n") + 4));
    }
    const bool isHead = head.rfind("HEAD ", 0) == 0;
    const bool isGet = head.rfind("GET ", 0) == 0;
    // The text between the first two spaces, e.g. "GET /m.mp4?x=1 HTTP/1.1" gives "/m.mp4?x=1".
    const std::string target =
        head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
    // The query is the client's business: the same file answers whatever it says.
    if ((!isHead && !isGet) || target.substr(0, target.find('?')) != path_) {
        connection.sendAll(
            "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    std::size_t first = 0, last = content_.size() - 1;
    const bool ranged = parseRange(head, content_.size(), &first, &last);
    std::string answer = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
    answer += "Content-Type: " + contentType_ +
              "\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(last - first + 1) +
              "\r\n" + extraHeaders_;
    // E.g. bytes=100-199 of a 1000-byte file: 206, Content-Length 100, Content-Range bytes
    // 100-199/1000.
    if (ranged) {
        answer += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
                  "/" + std::to_string(content_.size()) + "\r\n";
    }
    answer += "Connection: close\r\n\r\n";
    // HEAD gets the same head, Content-Length included, but no body.
    if (!connection.sendAll(answer).ok() || isHead) return;
    // With a rate, the body goes out in tenth-of-a-second slices with 100 ms sleeps between them,
    // e.g. 50000 bytes/s gives 5000-byte slices. A rate under 10 still sends 1 byte per slice;
    // without a rate, one slice is the whole range.
    const std::size_t slice =
        bytesPerSecond_ ? std::max<std::size_t>(bytesPerSecond_ / 10, 1) : last - first + 1;
    for (std::size_t at = first; at <= last && !stop_;) {
        const std::size_t n = std::min(slice, last - at + 1);
        if (!connection.sendAll(content_.data() + at, n).ok()) return;
        served_ += n;
        at += n;
        // No sleep after the last slice, so the close follows at once.
        if (bytesPerSecond_ && at <= last)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace fake
