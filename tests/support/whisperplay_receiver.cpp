/*
 * Acts as a Whisperplay receiver on one address: it answers mDNS questions about the
 * _amzn-wplay._tcp service and keeps what clients send over TCP. The constructor checks the name,
 * opens the TCP listener to learn its port, and joins the mDNS group. Only after all of these
 * succeed does it start the answerQuestions and acceptPushes threads; any failure sets error_
 * first. Each accepted connection gets a thread running record, which stores the received bytes
 * once the peer closes and wakes waitForPushes. stop joins the two threads first, so no connection
 * thread is added afterwards, then joins the connection threads.
 */
#include "support/whisperplay_receiver.h"

#include <chrono>
#include <cstring>
#include <initializer_list>

namespace fake {

namespace {

constexpr std::uint32_t kMdnsGroup = 0xE00000FB;  // 224.0.0.251
constexpr std::uint16_t kMdnsPort = 5353;
constexpr char kHost[] = "korv-tv";
// How long one connection may take to reach its half-close.
constexpr int kConnectionLimitMs = 30000;

// Builds a DNS message in network byte order: u16 and u32 write the high byte first.
class Writer {
  public:
    std::vector<std::uint8_t> bytes;

    void u8(std::uint8_t v) { bytes.push_back(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v >> 8));
        u8(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }
    void text(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
    // Writes uncompressed length-prefixed labels ending in a zero byte, e.g. {"_tcp","local"}
    // gives 4 _tcp 5 local 0.
    void name(std::initializer_list<std::string> labels) {
        for (const auto& l : labels) {
            u8(static_cast<std::uint8_t>(l.size()));
            text(l);
        }
        u8(0);
    }
    // Type, class (cache-flush for unique records), TTL, and room for the data length.
    std::size_t record(std::uint16_t type, bool unique) {
        u16(type);
        u16(unique ? 0x8001 : 0x0001);
        u32(120);
        u16(0);
        return bytes.size();
    }
    // E.g. an A record's 4 address bytes give the length bytes 00 04.
    void endRecord(std::size_t dataStart) {
        const std::size_t n = bytes.size() - dataStart;
        bytes[dataStart - 2] = static_cast<std::uint8_t>(n >> 8);
        bytes[dataStart - 1] = static_cast<std::uint8_t>(n);
    }
};

// The question the receiver answers: a query (not a reply) whose first question is on
// _amzn-wplay._tcp.local; returns its type, or 0.
std::uint16_t questionType(const std::uint8_t* d, std::size_t n) {
    static const std::uint8_t kName[] = {11, '_', 'a', 'm', 'z', 'n', '-', 'w', 'p', 'l', 'a', 'y',
                                         4,  '_', 't', 'c', 'p', 5,   'l', 'o', 'c', 'a', 'l', 0};
    // Shorter than the 12-byte header plus the name and its type and class fields, the packet
    // cannot hold the question.
    if (n < 12 + sizeof kName + 4) return 0;
    if (d[2] & 0x80) return 0;             // a reply
    if (d[4] == 0 && d[5] == 0) return 0;  // no question
    if (std::memcmp(d + 12, kName, sizeof kName) != 0) return 0;
    // The first question's type, read big-endian right after the name; its class and any further
    // questions are ignored.
    return static_cast<std::uint16_t>(d[12 + sizeof kName] << 8 | d[13 + sizeof kName]);
}

}  // namespace

std::vector<std::uint8_t> whisperplayMdnsAnswer(std::uint32_t address, std::uint16_t port,
                                                const std::string& name, bool withPtr) {
    Writer w;
    w.u16(0);       // id
    w.u16(0x8400);  // an authoritative reply
    w.u16(0);
    // Answer count: 4 with the PTR, 3 without; the question, authority and additional counts are
    // 0.
    w.u16(withPtr ? 4 : 3);
    w.u16(0);
    w.u16(0);

    std::size_t at = 0;
    w.name({kHost, "local"});
    // Type 1, an A record: kHost.local at address.
    at = w.record(1, true);
    w.u32(address);
    w.endRecord(at);

    if (withPtr) {
        w.name({"_amzn-wplay", "_tcp", "local"});
        // Type 12, a PTR from the service type to this instance.
        at = w.record(12, false);
        w.name({name, "_amzn-wplay", "_tcp", "local"});
        w.endRecord(at);
    }

    w.name({name, "_amzn-wplay", "_tcp", "local"});
    // Type 33, an SRV record: clients connect to port on the A record's host.
    at = w.record(33, true);
    w.u16(0);  // priority
    w.u16(0);  // weight
    w.u16(port);
    w.name({kHost, "local"});
    w.endRecord(at);

    w.name({name, "_amzn-wplay", "_tcp", "local"});
    at = w.record(16, true);
    // One length-prefixed TXT string, "n=" plus the name, so its length is name.size() + 2.
    w.u8(static_cast<std::uint8_t>(name.size() + 2));
    w.text("n=" + name);
    w.endRecord(at);
    return w.bytes;
}

WhisperplayReceiver::WhisperplayReceiver(std::uint32_t address, std::string name,
                                         std::uint16_t port)
    : address_(address), name_(std::move(name)) {
    // Up to 60 bytes keeps the instance name within one DNS label and the TXT string length within
    // a byte.
    if (name_.empty() || name_.size() > 60) {
        error_ = "the name must have 1 to 60 bytes";
        return;
    }
    listener_ = net::Socket::tcp();
    net::Endpoint local;
    if (listener_.bindListener({address_, port}) != net::NetError::None ||
        listener_.listen() != net::NetError::None ||
        listener_.localAddress(&local) != net::NetError::None) {
        error_ = "cannot listen for Whisperlink connections";
        return;
    }
    // Read back so that a port of 0 still yields the port actually bound, which the SRV record
    // announces.
    port_ = local.port;

    mdns_ = net::Socket::udp();
    if (mdns_.bind({net::ANY_ADDRESS, kMdnsPort}, true) != net::NetError::None ||
        mdns_.joinMulticast(kMdnsGroup, address_) != net::NetError::None ||
        mdns_.setMulticastInterface(address_) != net::NetError::None) {
        error_ = "cannot join the mDNS group";
        return;
    }
    mdnsThread_ = std::thread([this] { answerQuestions(); });
    acceptThread_ = std::thread([this] { acceptPushes(); });
}

WhisperplayReceiver::~WhisperplayReceiver() {
    stop();
}

void WhisperplayReceiver::stop() {
    stopping_ = true;
    if (mdnsThread_.joinable()) mdnsThread_.join();
    if (acceptThread_.joinable()) acceptThread_.join();
    // Swapped out under the lock and joined without it, because a finishing connection thread
    // takes mutex_ to store its push.
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
}

bool WhisperplayReceiver::waitForPushes(std::size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // True once at least count pushes are stored, counting every push since the start; false if
    // the timeout passes first.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return pushes_.size() >= count; });
}

std::vector<std::string> WhisperplayReceiver::pushes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pushes_;
}

void WhisperplayReceiver::answerQuestions() {
    std::uint8_t buffer[1500];
    while (!stopping_) {
        if (mdns_.waitReadable(100) != net::NetError::None) continue;
        net::Endpoint from{};
        const net::IoResult r = mdns_.receiveFrom(buffer, sizeof buffer, &from);
        if (!r.ok()) continue;
        const std::uint16_t type = questionType(buffer, r.bytes);
        // Only SRV (33), PTR (12) and ANY (255) questions are answered; an SRV question gets the
        // answer without the PTR.
        if (type != 33 && type != 12 && type != 255) continue;
        const auto answer = whisperplayMdnsAnswer(address_, port_, name_, type != 33);
        // A question from another port than mDNS's own comes from a plain resolver, which
        // hears only an answer sent back to it; the others are answered to the group.
        const net::Endpoint to =
            from.port != kMdnsPort ? from : net::Endpoint{kMdnsGroup, kMdnsPort};
        // answered_ counts only sends that succeeded.
        if (mdns_.sendTo(answer.data(), answer.size(), to).ok()) ++answered_;
    }
}

void WhisperplayReceiver::acceptPushes() {
    while (!stopping_) {
        if (listener_.waitReadable(100) != net::NetError::None) continue;
        net::Socket connection;
        if (listener_.accept(&connection) != net::NetError::None) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // connections_ is filled under mutex_ because stop swaps it out under the same lock.
        connections_.emplace_back(
            [this, c = std::move(connection)]() mutable { record(std::move(c)); });
    }
}

// A push counts only when the peer closes its side, so even an empty connection that closes at
// once stores an empty push. A failed receive, the 30-second limit or stopping_ stores nothing and
// adds to broken_ instead.
void WhisperplayReceiver::record(net::Socket connection) {
    std::string bytes;
    char buffer[4096];
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectionLimitMs);
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
        if (connection.waitReadable(100) != net::NetError::None) continue;
        const net::IoResult r = connection.receive(buffer, sizeof buffer);
        if (r.error == net::NetError::Closed) {
            std::lock_guard<std::mutex> lock(mutex_);
            pushes_.push_back(bytes);
            changed_.notify_all();
            return;
        }
        if (!r.ok()) break;
        bytes.append(buffer, r.bytes);
    }
    ++broken_;
}

}  // namespace fake
