// CTest label: threads
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/texts.h"
#include "platform/socket.h"
#include "server/file_token.h"
#include "server/media_server.h"
#include "support/client_tools.h"
#include "support/fixtures.h"
#include "ui/memory_ui.h"

namespace server {
namespace {

using Clock = std::chrono::steady_clock;

// A plain socket client for what curl would hide: exact bytes, slow or vanishing readers.
class RawClient {
  public:
    // Each call makes a fresh socket, so a RawClient can connect again; the connect gives up after
    // 2000 ms.
    bool connect(std::uint16_t port) {
        socket_ = net::Socket::tcp();
        return socket_.valid() &&
               socket_.connect({net::LOOPBACK_ADDRESS, port}, 2000) == net::NetError::None;
    }
    bool send(const std::string& text) { return socket_.sendAll(text).ok(); }
    // Reads until the server closes, limit bytes arrived or timeoutMs passed.
    std::string read(int timeoutMs, std::size_t limit = SIZE_MAX, bool* closed = nullptr) {
        std::string out;
        char buffer[65536];
        // One deadline for the whole read, and each wait gets only the time left, so many small
        // pieces cannot stretch it.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        if (closed) *closed = false;
        while (out.size() < limit && Clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // A wait that times out or fails ends the read without setting closed; only a receive
            // that fails after the socket turned readable counts as the server closing.
            if (socket_.waitReadable(static_cast<int>(left.count())) != net::NetError::None) break;
            // Never asks for more than the limit leaves, so the read stops at exactly limit bytes.
            const std::size_t want = std::min(sizeof buffer, limit - out.size());
            const net::IoResult r = socket_.receive(buffer, want);
            if (!r.ok()) {
                if (closed) *closed = true;
                break;
            }
            out.append(buffer, r.bytes);
        }
        return out;
    }
    void close() { socket_.close(); }

  private:
    net::Socket socket_;
};

// An answer read without keeping its body (transfers of many MiB at once): the head, how much
// body came, and whether each byte of it is the file's from `first` on.
struct Streamed {
    std::string head;
    // Offset in the file of the first body byte this answer should carry.
    std::size_t first = 0;
    // Body bytes seen so far; they are compared and counted, not kept.
    std::size_t body = 0;
    // Turns false for good once any piece differs from the file or runs past its end.
    bool matches = true;
    // Set once a read found the server closed; readOn then reads no more.
    bool closed = false;

    // Reads on until the server closes, `limit` more bytes came or timeoutMs passed.
    void readOn(RawClient& client, int timeoutMs, std::size_t limit = SIZE_MAX) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // limit counts only this call's bytes, and each pass asks for at most 1 MiB.
        while (!closed && limit > 0 && Clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            const std::string piece = client.read(static_cast<int>(left.count()),
                                                  std::min<std::size_t>(limit, 1 << 20), &closed);
            // An empty piece on an open connection means the deadline passed.
            if (piece.empty() && !closed) break;
            // std::min keeps the unsigned limit from wrapping below zero.
            limit -= std::min(limit, piece.size());
            take(piece);
        }
    }
    void take(std::string piece) {
        // Until the blank line has come, pieces go to head. The bytes after it in the same piece
        // are the first body bytes and go on to the comparison.
        if (head.empty() || head.find("\r\n\r\n") == std::string::npos) {
            head += piece;
            const std::size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) return;
            piece = head.substr(end + 4);
            head.resize(end + 4);
        }
        // The bounds check comes first so compare is never asked for bytes past the file's end;
        // with first 500, body 300 and a 200-byte piece, file bytes 800-999 are compared.
        matches = matches && first + body + piece.size() <= file_->size() &&
                  file_->compare(first + body, piece.size(), piece) == 0;
        body += piece.size();
    }
    // Points at the expected contents; set by readStreamed, it must outlive the Streamed.
    const std::string* file_ = nullptr;
};

// Sets the offset and the file before the first read, since take needs both as soon as the body
// begins.
Streamed readStreamed(RawClient& client, const std::string& file, std::size_t first,
                      int timeoutMs, std::size_t limit = SIZE_MAX) {
    Streamed s;
    s.first = first;
    s.file_ = &file;
    s.readOn(client, timeoutMs, limit);
    return s;
}

// Polls every 5 ms and checks once more after the deadline, so a condition that turns true at the
// very end still counts.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// The DLNA lines that end the head of every answer with a video file.
constexpr char VIDEO_DLNA[] =
    "Accept-Ranges: bytes\r\ntransferMode.dlna.org: Streaming\r\n"
    "contentFeatures.dlna.org: DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
    "DLNA.ORG_FLAGS=01700000000000000000000000000000\r\n";

// A server on a free loopback port over a scratch folder of files. The parameter chooses
// between handing file bytes to the kernel and sending them from a buffer (Windows always
// does the latter).
class MediaServerTest : public ::testing::TestWithParam<bool> {
  protected:
    // Port 0 lets the system pick a free port, read back through server_->port(). 256 KiB slices
    // make the multi-MiB files cross many slices.
    void SetUp() override {
        ASSERT_TRUE(dir_.valid());
        net::NetError error = net::NetError::None;
        MediaServerSettings settings;
        settings.port = 0;
        settings.bindAddress = net::LOOPBACK_ADDRESS;
        settings.kernelSend = GetParam();
        settings.sliceSize = 256 * 1024;
        server_ = MediaServer::start(session_, settings, &error);
        ASSERT_TRUE(server_) << net::toString(error);
    }
    // The busy check after stop requires that no handler is still counted once stop has returned.
    void TearDown() override {
        if (server_) server_->stop();
        EXPECT_EQ(session_.busy(), 0);
    }

    // The URL a receiver is handed for the file offered last: its token, then its name.
    std::string target() const { return "/" + token_ + "/" + name_; }
    // Uses the port the server really bound, since the settings asked for 0.
    std::string url() const {
        return "http://127.0.0.1:" + std::to_string(server_->port()) + target();
    }
    // The request line for that URL.
    std::string line(const std::string& method = "GET") const {
        return method + " " + target() + " HTTP/1.1\r\n";
    }

    // A push of the file in the scratch folder: a fresh token for it.
    void offer(const std::string& name) {
        // Each call draws a new token, so the previous URL stops matching even for the same name
        // and path.
        name_ = name;
        token_ = newFileToken();
        ASSERT_EQ(token_.size(), kFileTokenLength);
        session_.setFile(dir_.local(name), token_);
    }
    std::string serve(const std::string& name, const std::string& bytes) {
        // Writes the bytes and offers them; returning them gives the test what to compare bodies
        // with.
        EXPECT_TRUE(clients::writeFile(dir_.local(name), bytes));
        offer(name);
        return bytes;
    }

    // One request on its own connection: the whole answer, and whether the server closed.
    std::string ask(const std::string& request, bool* closed = nullptr) {
        RawClient c;
        // A failed connect or send yields a text that no answer can equal.
        if (!c.connect(server_->port()) || !c.send(request)) return "(no connection)";
        return c.read(3000, SIZE_MAX, closed);
    }

    struct CurlResult {
        int status = -1;
        std::string head, body, log;
    };
    CurlResult curl(const std::string& options, int timeoutMs = 30000) {
        CurlResult r;
        // curl writes the head and body into the scratch folder, and both are removed first so a
        // failed run cannot leave the previous answer to be read.
        const std::string head = dir_.shellPath("head.txt"), body = dir_.shellPath("body.bin");
        r.status =
            clients::runShell("rm -f " + head + " " + body + "; curl -sS --max-time 20 " + options +
                                  " -D " + head + " -o " + body + " " + clients::shellQuote(url()),
                              &r.log, timeoutMs);
        r.head = clients::readFile(dir_.local("head.txt"));
        r.body = clients::readFile(dir_.local("body.bin"));
        return r;
    }

    clients::ScratchDir dir_;
    std::string name_, token_;
    MediaSession session_;
    std::unique_ptr<MediaServer> server_;
};

TEST_P(MediaServerTest, CurlGetsWholeFileRangesAndHeadsByteExact) {
    if (!clients::toolAvailable("curl")) GTEST_SKIP() << "curl is not installed";
    const std::string file = serve("clip.mp4", patternBytes(1000, 7));
    struct Case {
        const char* options;
        const char* statusLine;
        const char* contentRange;  // nullptr: no such header
        std::size_t first, count;  // expected body
    };
    // A Range that fails to parse falls back to the whole file (zz gives 200), while a start at
    // the length or an end before the start gives 416. -r 0- is a 200 that still carries
    // Content-Range.
    const Case cases[] = {
        {"", "HTTP/1.1 200 OK", nullptr, 0, 1000},
        {"-r 0-", "HTTP/1.1 200 OK", "bytes 0-999/1000", 0, 1000},
        {"-r 0-99", "HTTP/1.1 206 Partial Content", "bytes 0-99/1000", 0, 100},
        {"-r 500-", "HTTP/1.1 206 Partial Content", "bytes 500-999/1000", 500, 500},
        {"-r 900-5000", "HTTP/1.1 206 Partial Content", "bytes 900-999/1000", 900, 100},
        {"-r -100", "HTTP/1.1 206 Partial Content", "bytes 900-999/1000", 900, 100},
        {"-H 'Range: bytes=zz'", "HTTP/1.1 200 OK", nullptr, 0, 1000},
        {"-r 1000-", "HTTP/1.1 416 Requested Range Not Satisfiable", nullptr, 0, 0},
        {"-r 7-3", "HTTP/1.1 416 Requested Range Not Satisfiable", nullptr, 0, 0},
        {"-I", "HTTP/1.1 200 OK", nullptr, 0, 0},
        {"-I -r 500-", "HTTP/1.1 206 Partial Content", "bytes 500-999/1000", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const CurlResult r = curl(c.options);
        ASSERT_EQ(r.status, 0) << r.log;
        EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), c.statusLine);
        if (c.contentRange) {
            EXPECT_NE(r.head.find(std::string("Content-Range: ") + c.contentRange + "\r\n"),
                      std::string::npos)
                << r.head;
        } else {
            EXPECT_EQ(r.head.find("Content-Range"), std::string::npos) << r.head;
        }
        // For HEAD, curl writes the head where the body would go.
        const bool head = std::string(c.options).find("-I") != std::string::npos;
        EXPECT_TRUE(r.body == (head ? r.head : file.substr(c.first, c.count)))
            << "body of " << r.body.size();
    }
    // A HEAD answer is the head the same GET gets.
    EXPECT_EQ(curl("-I").head, curl("").head);
    EXPECT_EQ(curl("-I -r 500-").head, curl("-r 500-").head);
}

TEST_P(MediaServerTest, LargeFileWholeAndRangesAcrossSlices) {
    if (!clients::toolAvailable("curl")) GTEST_SKIP() << "curl is not installed";
    // 3 MiB + 17 bytes fills twelve 256 KiB slices and ends 17 bytes into a thirteenth.
    const std::string file = serve("big.bin", patternBytes(3 * 1024 * 1024 + 17, 3));
    CurlResult r = curl("");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(r.body == file);
    // 262143 is one byte before the first slice boundary and 2621440 is the first byte of the
    // eleventh slice, so both ends fall at slice edges.
    r = curl("-r 262143-2621440");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(r.body == file.substr(262143, 2621440 - 262143 + 1));
    // A reader slower than the sender still gets every byte in place.
    r = curl("--limit-rate 4M");
    ASSERT_EQ(r.status, 0) << r.log;
    EXPECT_TRUE(r.body == file);
}

TEST_P(MediaServerTest, ExactErrorAnswersAndTheNextRequestIsServed) {
    // Before any local file was pushed.
    RawClient c;
    ASSERT_TRUE(c.connect(server_->port()));
    ASSERT_TRUE(c.send("GET /a.mp4 HTTP/1.1\r\n\r\n"));
    bool closed = false;
    // Before any push every path gets this bare 404, and the connection is closed.
    EXPECT_EQ(c.read(3000, SIZE_MAX, &closed), "HTTP/1.1 404 Not Found\r\n\r\n");
    EXPECT_TRUE(closed);

    const std::string file = serve("a.flv", patternBytes(1000, 11));
    struct Case {
        std::string request;
        const char* answer;
    };
    // Each malformed request gets a bare 400, a POST with a body included; a range past the end or
    // a zero suffix gets the 416.
    const Case cases[] = {
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"get / HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {"\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n\r\n"},
        {line() + "Range: bytes=1000-\r\n\r\n",
         "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n"},
        {line() + "Range: bytes=-0\r\n\r\n",
         "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n"},
    };
    const std::string wholeHead =
        "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 1000\r\n"
        "ETag: 2F3482B6BC5CA53E25D4799AAA0C4297\r\n" +
        std::string(VIDEO_DLNA) + "\r\n";
    // A fresh good request after each bad one must get the whole file, so no error answer leaves
    // the server stuck.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.request);
        RawClient bad;
        ASSERT_TRUE(bad.connect(server_->port()));
        ASSERT_TRUE(bad.send(k.request));
        EXPECT_EQ(bad.read(3000, SIZE_MAX, &closed), k.answer);
        EXPECT_TRUE(closed);
        RawClient good;
        ASSERT_TRUE(good.connect(server_->port()));
        ASSERT_TRUE(good.send(line() + "Host: tv\r\n\r\n"));
        EXPECT_TRUE(good.read(3000, SIZE_MAX, &closed) == wholeHead + file);
        EXPECT_TRUE(closed);
    }
    // HEAD: the same head, and the connection ends without a body.
    RawClient head;
    ASSERT_TRUE(head.connect(server_->port()));
    ASSERT_TRUE(head.send(line("HEAD") + "\r\n"));
    EXPECT_EQ(head.read(3000, SIZE_MAX, &closed), wholeHead);
    EXPECT_TRUE(closed);
    // The question renderers ask before they play gets that same head.
    EXPECT_EQ(ask(line("HEAD") + "getcontentFeatures.dlna.org: 1\r\n\r\n", &closed), wholeHead);
    EXPECT_TRUE(closed);
    // Handlers may still be winding down after the client saw the close, so the count is polled
    // rather than read once.
    EXPECT_TRUE(waitUntil([&] { return session_.busy() == 0; }, 2000));
}

// Only a path that starts with the token of the last push gets the file; every other path
// gets the very answer of a server that has no file, GET and HEAD alike.
TEST_P(MediaServerTest, OnlyTheCurrentTokenGetsTheFile) {
    bool closed = false;
    // The answer with no file at all is the reference every refused path must equal.
    const std::string noFile = ask("GET /a.flv HTTP/1.1\r\n\r\n", &closed);
    EXPECT_EQ(noFile, "HTTP/1.1 404 Not Found\r\n\r\n");
    EXPECT_TRUE(closed);

    serve("a.flv", "an older file");
    const std::string old = token_;
    const std::string file = serve("a.flv", patternBytes(1000, 21));
    ASSERT_NE(token_, old);
    std::string oneChanged = token_;
    // Flips one digit in the middle: '0' becomes '1' and anything else '0', so the copy always
    // differs.
    oneChanged[7] = oneChanged[7] == '0' ? '1' : '0';
    const std::string cut = token_.substr(0, kFileTokenLength - 1);
    char encodedFirst[4];
    // Percent-encodes the first digit, e.g. '3' becomes %33; the four-byte buffer holds the three
    // characters and the NUL.
    std::snprintf(encodedFirst, sizeof encodedFirst, "%%%02X",
                  static_cast<unsigned>(static_cast<unsigned char>(token_[0])));
    std::string encoded = encodedFirst;
    encoded.append(token_, 1);
    std::string upper = token_;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string refused[] = {
        "/",
        "/a.flv",
        "/" + old + "/a.flv",
        "/" + oneChanged + "/a.flv",
        "/" + cut + "/a.flv",
        "/a.flv/" + token_,
        "/" + encoded + "/a.flv",
        upper == token_ ? "/" + token_ + "x" : "/" + upper + "/a.flv",
    };
    for (const std::string& path : refused) {
        for (const char* method : {"GET", "HEAD"}) {
            SCOPED_TRACE(std::string(method) + " " + path);
            // Each refused path must get byte for byte the no-file answer, so a wrong path looks
            // the same as no file at all.
            EXPECT_EQ(ask(std::string(method) + " " + path + " HTTP/1.1\r\n\r\n", &closed), noFile);
            EXPECT_TRUE(closed);
        }
    }

    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: 1000\r\n"
        "ETag: 2F3482B6BC5CA53E25D4799AAA0C4297\r\n" +
        std::string(VIDEO_DLNA) + "\r\n";
    // The token alone, with any name, with a query, or with a query right after it all get the
    // file; the name the receiver sends plays no part.
    const std::string served[] = {"/" + token_, "/" + token_ + "/a.flv",
                                  "/" + token_ + "/renamed%20by%20tv.flv?x=y", "/" + token_ + "?q"};
    for (const std::string& path : served) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(ask("GET " + path + " HTTP/1.1\r\n\r\n") == head + file);
        EXPECT_EQ(ask("HEAD " + path + " HTTP/1.1\r\n\r\n"), head);
    }
}

// A new push, even of the same file, retires the token it replaces: the transfer running
// under it ends at once and the old URL gets the no-file answer from then on.
TEST_P(MediaServerTest, NewPushEndsTheOldTransferAndRetiresItsToken) {
    // 24 MiB keeps the transfer running when the new push comes.
    const std::string file = serve("long.bin", patternBytes(24 * 1024 * 1024, 23));
    const std::string oldLine = line();
    RawClient first;
    ASSERT_TRUE(first.connect(server_->port()));
    ASSERT_TRUE(first.send(oldLine + "\r\n"));
    // Takes the first 100000 bytes, then stops reading so the rest waits on the server side.
    const std::string start = first.read(3000, 100000);
    ASSERT_EQ(start.substr(0, 15), "HTTP/1.1 200 OK");

    // Same file, new token.
    offer("long.bin");
    ASSERT_NE(line(), oldLine);
    bool closed = false;
    const auto t0 = Clock::now();
    const std::string got = start + first.read(5000, SIZE_MAX, &closed);
    EXPECT_TRUE(closed);
    // The close must come within 3 s, well before all 24 MiB could have arrived.
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3000));
    const std::size_t bodyAt = got.find("\r\n\r\n") + 4;
    EXPECT_LT(got.size() - bodyAt, file.size());
    // What did come is an unbroken prefix of the file.
    EXPECT_TRUE(got.substr(bodyAt) == file.substr(0, got.size() - bodyAt));

    // The old token now gets the no-file answer even with a Range, while the new one serves it.
    EXPECT_EQ(ask(oldLine + "Range: bytes=0-9\r\n\r\n"), "HTTP/1.1 404 Not Found\r\n\r\n");
    const std::string answer = ask(line() + "Range: bytes=0-9\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 28), "HTTP/1.1 206 Partial Content");
    // The last ten bytes of the answer are the body for bytes 0-9.
    EXPECT_TRUE(answer.substr(answer.size() - 10) == file.substr(0, 10));
}

TEST_P(MediaServerTest, RequestThatNeverArrivesIsDroppedWithinTheTimeout) {
    serve("a.mp4", "abc");
    RawClient idle;
    ASSERT_TRUE(idle.connect(server_->port()));
    const auto start = Clock::now();
    bool closed = false;
    // Nothing is ever sent, so the server must close without writing a byte.
    EXPECT_EQ(idle.read(3000, SIZE_MAX, &closed), "");
    EXPECT_TRUE(closed);
    // Dropped within 2 s, not merely by the 3 s the read waits.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
}

TEST_P(MediaServerTest, SplitRequestHeadStillSeesItsRange) {
    const std::string file = serve("a.mp4", patternBytes(1000, 5));
    RawClient c;
    ASSERT_TRUE(c.connect(server_->port()));
    ASSERT_TRUE(c.send(line() + "Host: tv\r\n"));
    // The pause makes it likely the head arrives in two reads, so the Range line must still be
    // found after the first part.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(c.send("Range: bytes=10-19\r\n\r\n"));
    const std::string answer = c.read(3000);
    EXPECT_EQ(answer.substr(0, 28), "HTTP/1.1 206 Partial Content");
    EXPECT_EQ(answer.substr(answer.size() - 10), file.substr(10, 10));
}

// Renderers read an MP4's index at the end of the file on a second connection while the
// first still streams, and append a query to the URL: both transfers run to their end.
TEST_P(MediaServerTest, SecondConnectionRunsBesideTheFirst) {
    // A stalled reader of a large file: its transfer waits on a full socket.
    const std::string file = serve("long.mp4", patternBytes(24 * 1024 * 1024, 9));
    RawClient first;
    ASSERT_TRUE(first.connect(server_->port()));
    ASSERT_TRUE(first.send(line() + "\r\n"));
    // Takes the head and first bytes only, then stops reading so the first transfer stalls.
    Streamed whole = readStreamed(first, file, 0, 3000, 100000);
    ASSERT_EQ(whole.head.substr(0, 15), "HTTP/1.1 200 OK");

    const std::size_t tail = 64 * 1024;
    RawClient second;
    ASSERT_TRUE(second.connect(server_->port()));
    // A query on the URL and a Range for the last 64 KiB, as renderers ask for an MP4's index.
    ASSERT_TRUE(second.send("GET " + target() + "?mimetype=video/mp4 HTTP/1.1\r\nRange: bytes=" +
                            std::to_string(file.size() - tail) + "-\r\n\r\n"));
    const Streamed index = readStreamed(second, file, file.size() - tail, 5000);
    EXPECT_TRUE(index.closed);
    EXPECT_EQ(index.head.substr(0, 28), "HTTP/1.1 206 Partial Content");
    EXPECT_NE(index.head.find("Content-Type: video/mp4\r\n"), std::string::npos) << index.head;
    // Exactly the 64 KiB tail, compared against the file from its own start offset.
    EXPECT_EQ(index.body, tail);
    EXPECT_TRUE(index.matches);

    // Resumes the stalled reader; it must get every byte from 0.
    whole.readOn(first, 20000);
    EXPECT_TRUE(whole.closed);
    EXPECT_EQ(whole.body, file.size());
    EXPECT_TRUE(whole.matches);
}

// Transfers a renderer left open take no more than the cap's places: the ninth that starts
// ends the first, and the other eight still get every byte.
TEST_P(MediaServerTest, OneTransferBeyondTheCapEndsTheOldest) {
    const std::string file = serve("slow.mp4", patternBytes(24 * 1024 * 1024, 31));
    // The limit the test expects the session to keep on running transfers.
    constexpr std::size_t kCap = 8;
    std::vector<RawClient> readers(kCap + 1);
    std::vector<Streamed> got(kCap + 1);
    for (std::size_t i = 0; i < readers.size(); ++i) {
        // Each from its own position; its head came, so its place is taken before the next.
        const std::size_t from = i * 1000;
        ASSERT_TRUE(readers[i].connect(server_->port()));
        ASSERT_TRUE(readers[i].send(line() + "Range: bytes=" + std::to_string(from) + "-\r\n\r\n"));
        got[i] = readStreamed(readers[i], file, from, 3000, 1000);
        // A range from 0 gets 200 and the others 206, so only the first 11 characters are
        // compared.
        ASSERT_EQ(got[i].head.substr(0, 11), "HTTP/1.1 20") << i;
        EXPECT_LE(session_.runningTransfers(), kCap);
    }
    const auto t0 = Clock::now();
    // The ninth start must have ended the first reader, the oldest, within 3 s.
    got[0].readOn(readers[0], 5000);
    EXPECT_TRUE(got[0].closed);
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(3000));
    EXPECT_LT(got[0].body, file.size());
    EXPECT_TRUE(got[0].matches) << "what did come is the file's, nothing skipped";
    for (std::size_t i = 1; i < readers.size(); ++i) {
        got[i].readOn(readers[i], 20000);
        EXPECT_TRUE(got[i].closed) << i;
        // Each of the others gets the rest from its own start, e.g. reader 3 gets 24 MiB - 3000
        // bytes.
        EXPECT_EQ(got[i].body, file.size() - i * 1000) << i;
        EXPECT_TRUE(got[i].matches) << i;
    }
    // Transfers end only as their handlers finish, so the count is polled.
    EXPECT_TRUE(waitUntil([&] { return session_.runningTransfers() == 0; }, 2000));
}

// A HEAD or an error answer starts no transfer, so it leaves the running one alone.
TEST_P(MediaServerTest, HeadAndErrorAnswersLeaveTheRunningTransferAlone) {
    const std::string file = serve("keep.bin", patternBytes(24 * 1024 * 1024, 11));
    RawClient first;
    ASSERT_TRUE(first.connect(server_->port()));
    ASSERT_TRUE(first.send(line() + "\r\n"));
    std::string got = first.read(3000, 100000);
    ASSERT_EQ(got.substr(0, 15), "HTTP/1.1 200 OK");

    // A guessed path gets its 404 without cutting the receiver's stream either.
    const std::string others[] = {line("HEAD") + "\r\n", line() + "Range: bytes=999999999-\r\n\r\n",
                                  "GET /" + name_ + " HTTP/1.1\r\n\r\n"};
    for (const std::string& request : others) {
        RawClient other;
        ASSERT_TRUE(other.connect(server_->port()));
        ASSERT_TRUE(other.send(request));
        // Each must get some answer rather than hang.
        EXPECT_FALSE(other.read(3000).empty()) << request;
    }

    bool closed = false;
    got += first.read(20000, SIZE_MAX, &closed);
    EXPECT_TRUE(closed);
    const std::size_t bodyAt = got.find("\r\n\r\n") + 4;
    // The first reader still gets the whole file, so none of those answers took its place.
    EXPECT_EQ(got.size() - bodyAt, file.size());
    EXPECT_TRUE(got.substr(bodyAt) == file);
}

TEST_P(MediaServerTest, PausedReaderIsNotCutOff) {
    const std::string file = serve("pause.bin", patternBytes(16 * 1024 * 1024, 13));
    RawClient c;
    ASSERT_TRUE(c.connect(server_->port()));
    ASSERT_TRUE(c.send(line() + "\r\n"));
    std::string got = c.read(3000, 4096);
    // 2.5 s exceeds the 2 s in which an idle connection is dropped, so a stalled transfer must not
    // be treated like a request that never arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    bool closed = false;
    got += c.read(20000, SIZE_MAX, &closed);
    EXPECT_TRUE(closed);
    const std::size_t bodyAt = got.find("\r\n\r\n") + 4;
    EXPECT_EQ(got.size() - bodyAt, file.size());
    EXPECT_TRUE(got.substr(bodyAt) == file);
}

TEST_P(MediaServerTest, ClientsThatVanishMidTransferFreeTheirHandlersAtOnce) {
    serve("vanish.bin", patternBytes(8 * 1024 * 1024, 17));
    // 200 cycles of connect, read a little, close; each time busy must fall to zero within 1 s.
    for (int i = 0; i < 200; ++i) {
        RawClient c;
        ASSERT_TRUE(c.connect(server_->port())) << "cycle " << i;
        ASSERT_TRUE(c.send(line() + "\r\n"));
        ASSERT_FALSE(c.read(3000, 1000).empty()) << "cycle " << i;
        c.close();
        ASSERT_TRUE(waitUntil([&] { return session_.busy() == 0; }, 1000)) << "cycle " << i;
    }
    // And the server still answers in full.
    RawClient last;
    ASSERT_TRUE(last.connect(server_->port()));
    ASSERT_TRUE(last.send(line() + "Range: bytes=0-9\r\n\r\n"));
    const std::string answer = last.read(3000);
    // The server still answers in full after all those abandoned transfers.
    EXPECT_EQ(answer.substr(0, 28), "HTTP/1.1 206 Partial Content");
}

TEST_P(MediaServerTest, ReadsAtAnOffsetAboveFourGibibytes) {
    const std::string path = dir_.shellPath("sparse.bin");
    const std::string marker = "0123456789abcdef-marker-above-4GiB";
    std::string log;
    // Builds a sparse 5 GiB file with the marker written at 4294967396, which is 2^32 + 100, so
    // any offset cut to 32 bits would read the wrong place.
    ASSERT_EQ(clients::runShell("truncate -s 5368709120 " + path + " && printf %s " +
                                    clients::shellQuote(marker) + " | dd of=" + path +
                                    " bs=1 seek=4294967396 conv=notrunc status=none",
                                &log),
              0)
        << log;
    offer("sparse.bin");
    RawClient c;
    ASSERT_TRUE(c.connect(server_->port()));
    // The range starts 6 bytes before the marker and spans 50 bytes: 6 zero bytes, the 34-byte
    // marker, then 10 zero bytes.
    ASSERT_TRUE(c.send(line() + "Range: bytes=4294967390-4294967439\r\n\r\n"));
    const std::string answer = c.read(5000);
    EXPECT_NE(answer.find("Content-Range: bytes 4294967390-4294967439/5368709120\r\n"),
              std::string::npos)
        << answer;
    const std::size_t bodyAt = answer.find("\r\n\r\n") + 4;
    EXPECT_TRUE(answer.substr(bodyAt) == std::string(6, '\0') + marker + std::string(10, '\0'));
    RawClient h;
    ASSERT_TRUE(h.connect(server_->port()));
    ASSERT_TRUE(h.send(line("HEAD") + "\r\n"));
    // HEAD reports the full 5368709120-byte length, not one cut to 32 bits.
    EXPECT_NE(h.read(5000).find("Content-Length: 5368709120\r\n"), std::string::npos);
}

TEST_P(MediaServerTest, FfprobeReadsARealMp4) {
    if (!clients::toolAvailable("ffprobe") || !clients::toolAvailable("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    // The index of a plain ffmpeg MP4 sits at the end: the reader must jump there and back.
    const std::string mp4 = dir_.shellPath("clip.mp4");
    std::string log;
    ASSERT_EQ(clients::runShell("ffmpeg -v error -y -f lavfi -i testsrc=duration=2:size=160x120:"
                                "rate=10 -c:v mpeg4 " +
                                    mp4,
                                &log, 60000),
              0)
        << log;
    offer("clip.mp4");
    std::string out;
    ASSERT_EQ(clients::runShell("ffprobe -v error -count_frames -show_entries "
                                "stream=codec_name,nb_read_frames -of default=nw=1 " +
                                    clients::shellQuote(url()),
                                &out, 60000),
              0)
        << out;
    EXPECT_NE(out.find("codec_name=mpeg4"), std::string::npos) << out;
    // 2 seconds at 10 frames per second makes 20 frames, and all must be read over HTTP.
    EXPECT_NE(out.find("nb_read_frames=20"), std::string::npos) << out;
}

TEST_P(MediaServerTest, EmptyFile) {
    serve("empty.mp4", "");
    struct Case {
        const char* range;
        std::string answer;
    };
    // bytes=0- on the empty file is a 200 with Content-Range 0--1/0, while bytes=0-0 gets 416, as
    // decideRange decides.
    const Case cases[] = {
        {"",
         "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 0\r\n"
         "ETag: 2F3482B6BC5CA53E25D4799AAA0C4297\r\n" +
             std::string(VIDEO_DLNA) + "\r\n"},
        {"Range: bytes=0-\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Range: bytes "
         "0--1/0\r\nContent-Length: 0\r\nETag: 2F3482B6BC5CA53E25D4799AAA0C4297\r\n" +
             std::string(VIDEO_DLNA) + "\r\n"},
        {"Range: bytes=0-0\r\n",
         "HTTP/1.1 416 Requested Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n"},
    };
    for (const auto& k : cases) {
        RawClient c;
        ASSERT_TRUE(c.connect(server_->port()));
        // An empty range entry sends no Range header, and the blank line closes the head.
        ASSERT_TRUE(c.send(line() + k.range + "\r\n"));
        EXPECT_EQ(c.read(3000), k.answer) << k.range;
    }
}

// Runs every server test once sending through the kernel (Kernel) and once from a buffer
// (Buffered).
INSTANTIATE_TEST_SUITE_P(Sending, MediaServerTest, ::testing::Values(true, false),
                         [](const auto& p) { return p.param ? "Kernel" : "Buffered"; });

TEST(MediaServerStart, NoTransferWithoutItsMemory) {
    clients::ScratchDir dir;
    ASSERT_TRUE(clients::writeFile(dir.local("a.mp4"), "0123456789"));
    MediaSession session;
    const std::string token = newFileToken();
    session.setFile(dir.local("a.mp4"), token);
    const std::string target = "/" + token + "/a.mp4";
    MediaServerSettings settings;
    settings.port = 0;
    settings.bindAddress = net::LOOPBACK_ADDRESS;
    settings.kernelSend = false;
    // Makes the transfer memory unobtainable, so a GET must be refused with 503.
    settings.failTransferAllocation = true;
    auto server = MediaServer::start(session, settings);
    ASSERT_TRUE(server);
    RawClient c;
    ASSERT_TRUE(c.connect(server->port()));
    ASSERT_TRUE(c.send("GET " + target + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(c.read(3000), "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
    // A HEAD needs no transfer memory.
    RawClient h;
    ASSERT_TRUE(h.connect(server->port()));
    ASSERT_TRUE(h.send("HEAD " + target + " HTTP/1.1\r\n\r\n"));
    // The HEAD still gets its 200 under the same failing allocation.
    EXPECT_EQ(h.read(3000).substr(0, 15), "HTTP/1.1 200 OK");
}

TEST(MediaServerStart, TakenPortIsReportedOnceAndTheProgramGoesOn) {
    // Takes the fixed MEDIA_SERVER_PORT on every address; if another program already has it, the
    // test is skipped.
    net::NetworkingScope networking;
    // Hold the program's port, the way another program would.
    net::Socket holder = net::Socket::tcp();
    ASSERT_TRUE(holder.valid());
    const bool held =
        holder.bindListener({net::ANY_ADDRESS, MEDIA_SERVER_PORT}) == net::NetError::None &&
        holder.listen() == net::NetError::None;
    if (!held) GTEST_SKIP() << "port " << MEDIA_SERVER_PORT << " is in use by another program";

    MediaSession session;
    MediaServerSettings settings;
    net::NetError error = net::NetError::None;
    // Default settings bind MEDIA_SERVER_PORT, so start fails and reports BindFailed through the
    // error pointer.
    EXPECT_FALSE(MediaServer::start(session, settings, &error));
    EXPECT_EQ(error, net::NetError::BindFailed);

    ui::MemoryUi ui;
    // startProgramMediaServer must return false and report the taken port exactly once, with 11661
    // in the message, leaving no busy handlers.
    EXPECT_FALSE(startProgramMediaServer(session, ui));
    const auto messages = ui.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, texts::kMediaPortUnavailable);
    EXPECT_NE(messages[0].text.find("11661"), std::string::npos);
    EXPECT_EQ(session.busy(), 0);
}

}  // namespace
}  // namespace server
