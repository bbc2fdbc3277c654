// CTest label: threads
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "server/file_token.h"
#include "server/media_server.h"
#include "support/client_tools.h"
#include "support/fixtures.h"

// The media server against clients that misbehave: overflowing and numerous ranges, bare
// line feeds, no request line, guessed paths, requests dribbled byte by byte, hundreds of
// idle connections, resets in the middle of a transfer, and a file that shrinks while it is
// sent. Through every case curl still gets the file byte for byte, and afterwards the server
// is back to the threads and descriptors it had before.

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Counts the entries in dir. The error_code overloads mean a directory that cannot be opened gives
// 0 without throwing, and an error partway stops the count there.
std::size_t entriesIn(const char* dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        ++n;
    }
    return n;
}

// One snapshot of the process's thread and descriptor counts; each case compares the snapshot
// taken before it with ones taken after.
struct Resources {
    std::size_t threads = 0;
    std::size_t descriptors = 0;
};

// /proc/self/task holds one entry per thread and /proc/self/fd one per open descriptor. The
// numbers are only ever compared with each other.
Resources resourcesNow() {
    return {entriesIn("/proc/self/task"), entriesIn("/proc/self/fd")};
}

// Resident memory in KiB.
long residentKib() {
    // statm's first two fields are the program size and the resident set, both in pages. If either
    // read fails, resident stays 0 and so does the result. For example, 5000 resident pages of
    // 4096 bytes give 5000 × 4 = 20000 KiB.
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers keep freed memory in quarantine; resident memory says nothing there.
constexpr bool MEMORY_IS_MEASURABLE = false;
#else
// Gates the memory check at the end of the test.
constexpr bool MEMORY_IS_MEASURABLE = true;
#endif

// Polls every 10 ms until condition holds or timeoutMs passes. It checks once more after the
// deadline, so a condition that came true during the last sleep still counts; with a timeout of 0
// only that final check runs.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A single TCP connection on loopback; each connect() replaces the socket held before.
class Client {
  public:
    // False if the socket cannot be made or connect reports any error.
    bool connect(std::uint16_t port) {
        socket_ = net::Socket::tcp();
        return socket_.valid() &&
               socket_.connect({net::LOOPBACK_ADDRESS, port}, 2000) == net::NetError::None;
    }
    bool send(const std::string& text) { return socket_.sendAll(text).ok(); }
    // Until the server closes, limit bytes came or timeoutMs passed.
    std::string read(int timeoutMs, std::size_t limit = SIZE_MAX, bool* closed = nullptr) {
        // All waits share one deadline, so the whole read, not each wait, is bounded by timeoutMs.
        std::string out;
        char buffer[65536];
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        if (closed) *closed = false;
        while (out.size() < limit) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // A wait that ends without data leaves closed false. Only a failed receive, below,
            // counts as the server closing.
            if (left.count() <= 0) break;
            if (socket_.waitReadable(static_cast<int>(left.count())) != net::NetError::None) break;
            const net::IoResult r =
                socket_.receive(buffer, std::min(sizeof buffer, limit - out.size()));
            if (!r.ok()) {
                if (closed) *closed = true;
                break;
            }
            out.append(buffer, r.bytes);
        }
        return out;
    }
    // Closes with a reset instead of an orderly end.
    void reset() {
        // Linger on with a zero time makes close() send a reset and discard unsent data instead of
        // ending the connection in order.
        const linger hard{1, 0};
        setsockopt(static_cast<int>(socket_.nativeHandle()), SOL_SOCKET, SO_LINGER, &hard,
                   sizeof hard);
        socket_.close();
    }
    void close() { socket_.close(); }

  private:
    net::Socket socket_;
};

// Finds the header only at the start of a line, with the exact case given and one space after the
// colon. For example, for "\r\nContent-Length: 12\r\n", from skips 2 + 14 + 2 = 18 bytes to "12".
// An absent header gives an empty string, and the first line of head can never match.
std::string headerValue(const std::string& head, const std::string& name) {
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return {};
    const std::size_t from = at + 4 + name.size();
    return head.substr(from, head.find("\r\n", from) - from);
}

// Whether an answer is a whole, honest answer about `file`: a 400 or 416 without a body, a
// 200 with the whole file, or a 206 whose Content-Range, Content-Length and body agree with
// the file's bytes.
::testing::AssertionResult honestAnswer(const std::string& answer, const std::string& file) {
    const std::size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return ::testing::AssertionFailure() << "no head: " << answer;
    // Keeps the last header's CRLF so headerValue can find where its value ends.
    const std::string head = answer.substr(0, end + 2);
    const std::string body = answer.substr(end + 4);
    const std::string status = head.substr(0, head.find("\r\n"));
    if (status == "HTTP/1.1 400 Bad Request" ||
        status == "HTTP/1.1 416 Requested Range Not Satisfiable") {
        if (!body.empty()) return ::testing::AssertionFailure() << status << " with a body";
        return ::testing::AssertionSuccess();
    }
    const long long length = std::stoll(headerValue(head, "Content-Length"));
    if (static_cast<long long>(body.size()) != length) {
        return ::testing::AssertionFailure()
               << status << ": Content-Length " << length << ", body " << body.size();
    }
    if (status == "HTTP/1.1 200 OK") {
        if (body != file) return ::testing::AssertionFailure() << "200 body differs";
        return ::testing::AssertionSuccess();
    }
    if (status != "HTTP/1.1 206 Partial Content") {
        return ::testing::AssertionFailure() << "status " << status;
    }
    // All three numbers must parse, the range must lie inside the file, and its width must equal
    // Content-Length. For example, "bytes 100-199/4194304" requires a length of 100.
    long long first = -1, last = -1, total = -1;
    if (std::sscanf(headerValue(head, "Content-Range").c_str(), "bytes %lld-%lld/%lld", &first,
                    &last, &total) != 3 ||
        total != static_cast<long long>(file.size()) || first < 0 || last < first ||
        last >= total || last - first + 1 != length) {
        return ::testing::AssertionFailure()
               << "Content-Range " << headerValue(head, "Content-Range");
    }
    if (body != file.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(length))) {
        return ::testing::AssertionFailure() << "206 body differs from the file's bytes";
    }
    return ::testing::AssertionSuccess();
}

// The cases below act on the fixture from lambdas, so its members are public.
class HostileClients : public ::testing::TestWithParam<bool> {
  public:
    // The file is 4 × 1024 × 1024 = 4194304 bytes, the total the Content-Range checks expect. The
    // parameter chooses kernelSend, and port 0 lets the server pick a port, which is read back
    // after start.
    void SetUp() override {
        ASSERT_TRUE(dir_.valid());
        ASSERT_TRUE(clients::toolAvailable("curl"));
        file_ = patternBytes(4 * 1024 * 1024, 99);
        ASSERT_TRUE(clients::writeFile(dir_.local("movie.mp4"), file_));
        offer("movie.mp4");
        server::MediaServerSettings settings;
        settings.port = 0;
        settings.bindAddress = net::LOOPBACK_ADDRESS;
        settings.kernelSend = GetParam();
        settings.sliceSize = 256 * 1024;
        settings.stallLimitMs = 3000;
        net::NetError error = net::NetError::None;
        server_ = server::MediaServer::start(session_, settings, &error);
        ASSERT_TRUE(server_) << net::toString(error);
        port_ = server_->port();
    }
    void TearDown() override {
        // stop() runs only when start succeeded, since SetUp can fail before server_ is set.
        if (server_) server_->stop();
    }

    // curl fetches the whole file and gets it byte for byte; slowly when the fetch is to
    // overlap what other clients do.
    ::testing::AssertionResult curlGetsTheFile(bool slowly = false) {
        // The old copy is removed first, so a failed curl cannot leave a stale file that passes
        // the comparison. At 2 MB/s the 4 MiB fetch lasts about two seconds, long enough to
        // overlap the hostile clients. runShell is given 30000, well above curl's own 20-second
        // limit.
        const std::string out = dir_.shellPath("curl.bin");
        std::string log;
        const int status = clients::runShell(
            "rm -f " + out + "; curl -sS --max-time 20 " + (slowly ? "--limit-rate 2M " : "") +
                "-o " + out + " http://127.0.0.1:" + std::to_string(port_) + target_,
            &log, 30000);
        if (status != 0) return ::testing::AssertionFailure() << "curl: " << status << " " << log;
        if (clients::readFile(dir_.local("curl.bin")) != file_) {
            return ::testing::AssertionFailure() << "curl's copy differs";
        }
        return ::testing::AssertionSuccess();
    }

    // A push of a file in the scratch folder: its fresh token, and the path a receiver asks.
    void offer(const std::string& name) {
        // Each offer makes a fresh token, so target_ changes and any path from an earlier offer no
        // longer names this file.
        token_ = server::newFileToken();
        target_ = "/" + token_ + "/" + name;
        session_.setFile(dir_.local(name), token_);
    }
    // A GET request line of that path.
    std::string get() const { return "GET " + target_ + " HTTP/1.1\r\n"; }

    // One connection per request. It returns an empty string if connect or send fails, and
    // otherwise whatever arrives within 5 s or before the server closes.
    std::string ask(const std::string& request) {
        Client c;
        if (!c.connect(port_) || !c.send(request)) return {};
        return c.read(5000);
    }

    clients::ScratchDir dir_;
    MediaSession session_;
    std::unique_ptr<server::MediaServer> server_;
    std::uint16_t port_ = 0;
    std::string token_, target_;
    std::string file_;
};

struct HostileCase {
    const char* what;
    // Runs against the server; curl fetches the file meanwhile when duringOk.
    std::function<void(HostileClients&)> act;
    // Whether a fetch running at the same time must succeed. A client that sends a valid GET
    // takes the server over from the transfer before it, as a renderer's seek does; the
    // others must leave a running transfer alone.
    bool curlDuring;
};

}  // namespace

// Each case runs from a server at rest. Afterwards curl must still get the file, and the thread
// and descriptor counts must drop back to at most what they were before the case.
TEST_P(HostileClients, ServerKeepsServingAndFreesWhatEachCaseTook) {
    std::vector<HostileCase> cases;
    cases.push_back(
        {"ranges past 64 bits",
         [](HostileClients& t) {
             // Each value sits at or beyond the limits of signed or unsigned 64-bit integers.
             // Every answer must still be a bare 400 or 416, a whole 200, or a 206 that agrees
             // with the file.
             for (const char* range :
                  {"bytes=9223372036854775807-9223372036854775808", "bytes=18446744073709551616-",
                   "bytes=-9223372036854775808", "bytes=0-18446744073709551615",
                   "bytes=-18446744073709551615", "bytes=4194303-99999999999999999999999",
                   "bytes=9223372036854775807-"}) {
                 const std::string answer = t.ask(t.get() + "Range: " + range + "\r\n\r\n");
                 EXPECT_TRUE(honestAnswer(answer, t.file_)) << range;
             }
         },
         false});
    cases.push_back(
        {"hundreds of ranges, and a Range beyond the head's capacity",
         [](HostileClients& t) {
             // 300 ranges in all: 100-199 and then i×1000 to i×1000+9 for i from 1 to 299. The
             // server is expected to answer with the first range alone.
             std::string ranges = "bytes=100-199";
             for (int i = 1; i < 300; ++i) {
                 ranges += "," + std::to_string(i * 1000) + "-" + std::to_string(i * 1000 + 9);
             }
             const std::string many = t.ask(t.get() + "Range: " + ranges + "\r\n\r\n");
             EXPECT_TRUE(honestAnswer(many, t.file_));
             EXPECT_EQ(headerValue(many, "Content-Range"), "bytes 100-199/4194304");
             // A 6000-byte header comes before the Range line; whatever the server does with such
             // a head, its answer must stay honest.
             const std::string padded = t.ask(t.get() + "X-Pad: " + std::string(6000, 'a') +
                                              "\r\nRange: bytes=5-9\r\n\r\n");
             EXPECT_TRUE(honestAnswer(padded, t.file_));
         },
         false});
    cases.push_back({"bare line feeds",
                     [](HostileClients& t) {
                         // Only line feeds end the lines, and the range must still be honoured as
                         // a 206 for bytes 5 to 9.
                         const std::string answer =
                             t.ask("GET " + t.target_ + " HTTP/1.1\nRange: bytes=5-9\n\n");
                         EXPECT_TRUE(honestAnswer(answer, t.file_));
                         EXPECT_EQ(headerValue(answer, "Content-Range"), "bytes 5-9/4194304");
                     },
                     false});
    cases.push_back({"no request line, garbage, an empty connection",
                     [](HostileClients& t) {
                         // Each request opens with a blank line instead of a request line and must
                         // get exactly a bare 400. The 100 ms pauses spread the ten over about a
                         // second.
                         for (int i = 0; i < 10; ++i) {
                             EXPECT_EQ(t.ask("\r\nRange: bytes=0-1\r\n\r\n"),
                                       "HTTP/1.1 400 Bad Request\r\n\r\n");
                             std::this_thread::sleep_for(std::chrono::milliseconds(100));
                         }
                         static const char garbage[] = "\0\xff\x01 / HTTP/1.1\r\n\r\n";
                         // The length is sizeof minus 1, so only the terminating NUL is dropped
                         // and the leading NUL byte is sent.
                         EXPECT_EQ(t.ask(std::string(garbage, sizeof garbage - 1)),
                                   "HTTP/1.1 400 Bad Request\r\n\r\n");
                         Client empty;
                         ASSERT_TRUE(empty.connect(t.port_));
                         bool closed = false;
                         // A connection that never sends anything must be closed by the server
                         // within 3 s.
                         empty.read(3000, SIZE_MAX, &closed);
                         EXPECT_TRUE(closed) << "a connection that says nothing is dropped";
                     },
                     true});
    cases.push_back({"guessed paths: no token, other tokens, the token cut or changed",
                     [](HostileClients& t) {
                         std::string changed = t.token_;
                         // Flips the last character between 'f' and 'e', so the token differs in
                         // exactly one place whatever it ended with.
                         changed.back() = changed.back() == 'f' ? 'e' : 'f';
                         // The bare root, the name without a token, a changed token, a
                         // 16-character prefix, and the token after the name; then 50 fresh tokens
                         // that were never offered. Each must get a bare 404.
                         std::vector<std::string> paths = {
                             "/", "/movie.mp4", "/" + changed + "/movie.mp4",
                             "/" + t.token_.substr(0, 16) + "/movie.mp4", "/movie.mp4/" + t.token_};
                         for (int i = 0; i < 50; ++i) {
                             paths.push_back("/" + server::newFileToken() + "/movie.mp4");
                         }
                         for (const std::string& path : paths) {
                             EXPECT_EQ(t.ask("GET " + path + " HTTP/1.1\r\n\r\n"),
                                       "HTTP/1.1 404 Not Found\r\n\r\n")
                                 << path;
                         }
                     },
                     true});
    cases.push_back({"requests dribbled byte by byte",
                     [](HostileClients& t) {
                         const std::string request = t.get() + "Range: bytes=0-9\r\n\r\n";
                         // 20 connections each get one byte per 100 ms. The loop stops early once
                         // no client can send, and send is tried on every client each round.
                         std::vector<Client> slow(20);
                         for (Client& c : slow) ASSERT_TRUE(c.connect(t.port_));
                         const auto start = Clock::now();
                         std::size_t sent = 0;
                         // One byte each per 100 ms: the server's request time-out ends them
                         // long before a request is whole.
                         for (; sent < request.size(); ++sent) {
                             bool anyOpen = false;
                             for (Client& c : slow) anyOpen |= c.send(request.substr(sent, 1));
                             if (!anyOpen) break;
                             std::this_thread::sleep_for(std::chrono::milliseconds(100));
                         }
                         // Each connection must end closed without a 206, and the whole case must
                         // finish within 8 s.
                         for (Client& c : slow) {
                             bool closed = false;
                             const std::string got = c.read(3000, SIZE_MAX, &closed);
                             EXPECT_TRUE(closed);
                             EXPECT_EQ(got.find("206"), std::string::npos);
                         }
                         EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
                     },
                     true});
    cases.push_back({"hundreds of idle connections at once",
                     [](HostileClients& t) {
                         // Arriving over two seconds, while a fetch runs.
                         std::vector<Client> idle(300);
                         // 300 connections arrive 7 ms apart, about 2.1 s in all, and are held 500
                         // ms more before closing.
                         for (Client& c : idle) {
                             ASSERT_TRUE(c.connect(t.port_));
                             std::this_thread::sleep_for(std::chrono::milliseconds(7));
                         }
                         std::this_thread::sleep_for(std::chrono::milliseconds(500));
                         for (Client& c : idle) c.close();
                     },
                     true});
    cases.push_back({"resets in the middle of transfers",
                     [](HostileClients& t) {
                         // Twenty times: a full GET without a range, up to 100 KiB of the 4 MiB
                         // read, then a reset while the server is still sending.
                         for (int i = 0; i < 20; ++i) {
                             Client c;
                             ASSERT_TRUE(c.connect(t.port_));
                             ASSERT_TRUE(c.send(t.get() + "\r\n"));
                             EXPECT_GT(c.read(3000, 100 * 1024).size(), 0u);
                             c.reset();
                         }
                     },
                     false});
    cases.push_back({"a file that shrinks while it is sent",
                     [](HostileClients& t) {
                         // A 32 MiB file is offered and 1 MiB of its answer read. It is then cut
                         // to 2 MiB, and the server must close within 10 s, having sent less than
                         // the old size and only bytes that match the file's start.
                         const std::string big = patternBytes(32 * 1024 * 1024, 7);
                         const std::string path = t.dir_.local("shrinking.mp4");
                         ASSERT_TRUE(clients::writeFile(path, big));
                         t.offer("shrinking.mp4");
                         Client c;
                         ASSERT_TRUE(c.connect(t.port_));
                         ASSERT_TRUE(c.send(t.get() + "\r\n"));
                         std::string got = c.read(3000, 1024 * 1024);
                         std::error_code ec;
                         fs::resize_file(path, 2 * 1024 * 1024, ec);
                         ASSERT_FALSE(ec) << ec.message();
                         bool closed = false;
                         got += c.read(10000, SIZE_MAX, &closed);
                         EXPECT_TRUE(closed) << "the transfer ends when the file does";
                         const std::size_t body = got.find("\r\n\r\n") + 4;
                         ASSERT_GT(got.size(), body);
                         EXPECT_LT(got.size() - body, big.size());
                         // What came is the file's bytes, nothing made up past its new end.
                         EXPECT_TRUE(
                             got.compare(body, std::string::npos, big, 0, got.size() - body) == 0);
                         // Offering movie.mp4 again gives it a new token and target_, which the
                         // later fetch and cases use.
                         t.offer("movie.mp4");
                     },
                     false});

    // Handler threads start lazily; one fetch first, so the count below is the server at rest.
    ASSERT_TRUE(curlGetsTheFile());
    // Taken after the warm-up fetch, so threads and buffers started by that first transfer are not
    // counted as growth.
    const long memoryBefore = residentKib();
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Waits until session_.busy() reports 0, so the before snapshot is not taken in the middle
        // of the previous transfer.
        ASSERT_TRUE(waitUntil([&] { return session_.busy() == 0; }, 5000));
        const Resources before = resourcesNow();
        if (c.curlDuring) {
            // The hostile clients get a 200 ms head start on the slowed fetch. join() waits for
            // them even after curl is done.
            std::thread hostile([&] { c.act(*this); });
            // The fetch starts while the hostile clients are at work.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_TRUE(curlGetsTheFile(true)) << "during";
            hostile.join();
        } else {
            c.act(*this);
        }
        EXPECT_TRUE(curlGetsTheFile()) << "after";
        Resources after;
        // Counts can fall a little after the fetch ends, so this polls for up to 5 s; after keeps
        // the last snapshot for the failure message.
        const bool settled = waitUntil(
            [&] {
                after = resourcesNow();
                return after.threads <= before.threads && after.descriptors <= before.descriptors;
            },
            5000);
        EXPECT_TRUE(settled) << "threads " << before.threads << " -> " << after.threads
                             << ", descriptors " << before.descriptors << " -> "
                             << after.descriptors;
    }
    // Every case together moved hundreds of megabytes and started hundreds of connections;
    // what stays is allocator slack, not a per-connection cost.
    if (MEMORY_IS_MEASURABLE) {
        // The limit is 32 × 1024 KiB, that is 32 MiB of growth over every case together.
        EXPECT_LT(residentKib() - memoryBefore, 32 * 1024);
    }
}

// Every case runs twice, once with kernelSend on ("kernel") and once off ("buffer").
INSTANTIATE_TEST_SUITE_P(KernelAndBuffer, HostileClients, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "kernel" : "buffer"; });
