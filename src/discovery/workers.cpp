#include "discovery/workers.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "common/utf.h"
#include "discovery/description.h"
#include "discovery/mdns.h"
#include "discovery/ssdp.h"
#include "http/answer_reader.h"
#include "platform/adapters.h"
#include "platform/icon.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr char SEARCH_STARTUP_FAILED[] = "WSAStartup Failed!";
constexpr char SEARCH_SOCKET_FAILED[] = "Socket creation failed!";

// The record's name field in UTF-16 units, its terminator left out; a cut never splits a
// surrogate pair.
constexpr std::size_t FRIENDLY_NAME_UNITS =
    sizeof(DeviceFields::friendlyName) / sizeof(char16_t) - 1;

constexpr std::size_t SEARCH_BUFFER = 1024;
constexpr std::size_t LISTEN_BUFFER = 700;
// The largest mDNS message (RFC 6762): replies of responders that answer with many records
// are larger than 1024 bytes, and a cut message loses the records at its end.
constexpr std::size_t MDNS_BUFFER = 9000;

long long elapsedMs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Holds one start of the socket library taken through the hooks.
class LibraryHold {
  public:
    explicit LibraryHold(const NetworkHooks& hooks) : hooks_(hooks), ok_(hooks.startLibrary()) {}
    ~LibraryHold() {
        if (ok_) hooks_.stopLibrary();
    }
    LibraryHold(const LibraryHold&) = delete;
    LibraryHold& operator=(const LibraryHold&) = delete;
    bool ok() const { return ok_; }

  private:
    const NetworkHooks& hooks_;
    bool ok_;
};

// A receive failure other than a time-out returns at once; pausing keeps such a loop from
// spinning until its window ends.
void pauseAfterFailure(const net::IoResult& r) {
    if (r.error != net::NetError::TimedOut && r.error != net::NetError::WouldBlock) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Receives datagrams until the window has ended, handing each to handle(data, n, from).
// Before each receive, tick(elapsed ms) may send what is due.
template <typename Tick, typename Handle>
void receiveForWindow(net::Socket& socket, char* buffer, std::size_t capacity, int windowMs,
                      bool stopOnFailure, Tick&& tick, Handle&& handle) {
    const auto start = Clock::now();
    while (elapsedMs(start) <= windowMs) {
        if (!tick(elapsedMs(start))) return;
        std::fill(buffer, buffer + capacity + 1, 0);
        net::Endpoint from{};
        const net::IoResult r = socket.receiveFrom(buffer, capacity, &from);
        if (!r.ok()) {
            const bool timedOut =
                r.error == net::NetError::TimedOut || r.error == net::NetError::WouldBlock;
            if (stopOnFailure && !timedOut) return;
            pauseAfterFailure(r);
            continue;
        }
        // The buffer has one byte more than a receive may fill, so the text always ends.
        buffer[r.bytes] = '\0';
        handle(buffer, r.bytes, from);
    }
}

// Sends a worker's queries: the first round at once, the others intervalMs apart, each round
// on every interface.
class QueryRounds {
  public:
    QueryRounds(net::Socket& socket, const DiscoveryOptions& options,
                std::vector<std::string_view> queries, net::Endpoint target, int intervalMs)
        : socket_(socket),
          options_(options),
          queries_(std::move(queries)),
          target_(target),
          intervalMs_(intervalMs),
          interfaces_(multicastInterfaces(options)) {}

    // Sends the rounds due by `elapsed`. False when the first round could not go out at all.
    bool sendDue(long long elapsed) {
        while (sent_ < std::max(options_.queryRepeats, 1) &&
               elapsed >= static_cast<long long>(sent_) * intervalMs_) {
            bool any = false;
            for (const std::uint32_t address : interfaces_) {
                if (address != net::ANY_ADDRESS) socket_.setMulticastInterface(address);
                for (const std::string_view q : queries_) {
                    any |= socket_.sendTo(q.data(), q.size(), target_).ok();
                }
            }
            if (sent_++ == 0 && !any) return false;
        }
        return true;
    }

  private:
    net::Socket& socket_;
    const DiscoveryOptions& options_;
    std::vector<std::string_view> queries_;
    net::Endpoint target_;
    int intervalMs_;
    std::vector<std::uint32_t> interfaces_;
    int sent_ = 0;
};

// Group membership on every interface; true when at least one join succeeded.
bool joinOnEveryInterface(net::Socket& socket, std::uint32_t group,
                          const DiscoveryOptions& options) {
    bool joined = false;
    for (const std::uint32_t address : multicastInterfaces(options)) {
        joined |= socket.joinMulticast(group, address) == net::NetError::None;
    }
    return joined;
}

// At most this many description workers run at once, and at most this many renderers wait
// for one; a renderer heard beyond that is listed without its description. A flood of
// made-up renderers then costs a bounded queue, not thousands of threads that each wait
// seconds on a host that never answers.
constexpr int MOST_DESCRIPTION_WORKERS = 16;
constexpr std::size_t MOST_WAITING_DESCRIPTIONS = 256;

struct DescriptionQueue {
    std::mutex mutex;
    std::deque<std::pair<RecordRef, DiscoveryOptions>> waiting;
    int running = 0;
};

DescriptionQueue& descriptionQueue() {
    // Never destroyed: detached workers may still use it when the program ends.
    static DescriptionQueue* const queue = new DescriptionQueue;
    return *queue;
}

// A description worker's thread: describes its renderer, then the waiting ones.
void describeInTurn(RecordRef record, DiscoveryOptions options) {
    DescriptionQueue& queue = descriptionQueue();
    for (;;) {
        describeRendererWorker(record, options);
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.waiting.empty()) {
            --queue.running;
            return;
        }
        record = std::move(queue.waiting.front().first);
        options = std::move(queue.waiting.front().second);
        queue.waiting.pop_front();
    }
}

// Starts a description worker for the record, or queues the record when enough run.
void describeWhenPossible(const RecordRef& record, const DiscoveryOptions& options,
                          WorkerGroup& group) {
    DescriptionQueue& queue = descriptionQueue();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.running >= MOST_DESCRIPTION_WORKERS) {
            if (queue.waiting.size() < MOST_WAITING_DESCRIPTIONS) {
                queue.waiting.emplace_back(record, options);
            }
            return;
        }
        ++queue.running;
    }
    if (!group.start([record, options] { describeInTurn(record, options); })) {
        std::lock_guard<std::mutex> lock(queue.mutex);
        --queue.running;
    }
}

bool isLoopbackOrUnspecified(std::uint32_t address) {
    return (address >> 24) == 127 || (address >> 24) == 0;
}

// An HTTP response as read from a connection, with every byte that came for a server whose
// answer does not read as one.
struct HttpExchange {
    std::string bytes;
    HttpAnswerReader answer;
    bool peerClosed = false;
    // All of the answer came: not cut by the close, the time or the byte limit.
    bool whole() const {
        return answer.state() == HttpAnswerReader::State::Complete && !answer.cutShort();
    }
};

// Reads one response: until its length (Content-Length or chunks) is complete, the server
// closes, no byte comes for one receive time-out, the response time runs out, or maxBytes
// have come.
HttpExchange readResponse(net::Socket& socket, std::size_t maxBytes,
                          const DiscoveryOptions& options) {
    HttpExchange x;
    const auto start = Clock::now();
    char buffer[4096];
    for (;;) {
        const long long left = options.httpResponseTimeMs - elapsedMs(start);
        if (left <= 0) break;
        const int wait = static_cast<int>(std::min<long long>(left, options.httpReceiveTimeoutMs));
        if (socket.waitReadable(wait) != net::NetError::None) break;
        const net::IoResult r = socket.receive(buffer, sizeof buffer);
        if (r.error == net::NetError::Closed) {
            x.peerClosed = true;
            break;
        }
        if (!r.ok()) break;
        x.bytes.append(buffer, r.bytes);
        if (x.answer.feed(std::string_view(buffer, r.bytes)) != HttpAnswerReader::State::NeedMore)
            break;
        if (x.bytes.size() >= maxBytes) break;
    }
    // A body without a length ends with the connection.
    if (x.peerClosed) x.answer.finish();
    return x;
}

bool openConnection(net::Socket* socket, const net::Endpoint& to, const DiscoveryOptions& options) {
    *socket = net::Socket::tcp();
    if (!socket->valid()) return false;
    if (socket->connect(to, options.connectTimeoutMs) != net::NetError::None) return false;
    socket->setSendTimeout(options.httpReceiveTimeoutMs);
    socket->setReceiveTimeout(options.httpReceiveTimeoutMs);
    return true;
}

// Sends the request and reads the response on the given connection.
bool exchange(net::Socket& socket, const std::string& request, std::size_t maxBytes,
              const DiscoveryOptions& options, HttpExchange* response) {
    if (!socket.sendAll(request).ok()) return false;
    *response = readResponse(socket, maxBytes, options);
    return !response->bytes.empty();
}

// Whether the connection can carry another request after this response.
bool reusable(const HttpExchange& x) {
    return x.whole() && !x.answer.connectionEnds() && !x.peerClosed;
}

}  // namespace

bool WorkerGroup::start(std::function<void()> work) {
    try {
        if (mode_ == Mode::Detached) {
            std::thread(std::move(work)).detach();
            return true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back(std::move(work));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void WorkerGroup::joinAll() {
    for (;;) {
        std::vector<std::thread> batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (threads_.empty()) return;
            batch.swap(threads_);
        }
        for (auto& t : batch) t.join();
    }
}

std::vector<std::uint32_t> multicastInterfaces(const DiscoveryOptions& options) {
    if (options.multicastInterface != net::ANY_ADDRESS) return {options.multicastInterface};
    std::vector<std::uint32_t> out;
    platform::AdapterAddresses list;
    if (platform::readAdapterAddresses(&list) == platform::AdapterListStatus::Ok) {
        for (const auto& adapter : list.adapters) {
            for (const std::string& text : adapter) {
                std::uint32_t address = 0;
                if (!net::parseIpv4(text, &address) || isLoopbackOrUnspecified(address) ||
                    address == 0xFFFFFFFF ||
                    std::find(out.begin(), out.end(), address) != out.end()) {
                    continue;
                }
                out.push_back(address);
            }
        }
    }
    if (out.empty()) out.push_back(net::ANY_ADDRESS);
    return out;
}

bool handleSsdpDatagram(const char* data, std::size_t n, LastSeen& lastSeen, ui::Ui& ui,
                        WorkerGroup& group, const DiscoveryOptions& options,
                        const net::Endpoint* from) {
    const auto location = readSsdpDatagram(data, n);
    if (!location) return false;
    std::uint32_t named = 0;
    if (from != nullptr && !isLoopbackOrUnspecified(from->address) &&
        net::parseIpv4(splitHostPort(location->hostPort).address, &named) &&
        isLoopbackOrUnspecified(named)) {
        return false;
    }
    if (lastSeen.seenOrRemember(location->hostPort)) return false;
    RecordRef record = RecordRef::adopt(DeviceRecord::create());
    record->setHostPort(location->hostPort);
    record->setKind(DEVICE_KIND_AVTRANSPORT);
    record->setDescriptionPath(location->descriptionPath);
    // Find and add in one step: two workers hearing the same renderer list it once.
    if (ui.addDeviceIfAbsent(location->hostPort, record.get()) < 0) return false;
    describeWhenPossible(record, options, group);
    return true;
}

void ssdpSearchWorker(ui::Ui& ui, WorkerGroup& group, const DiscoveryOptions& options) {
    {
        LibraryHold library(options.hooks);
        if (!library.ok()) {
            ui.messageBox({SEARCH_STARTUP_FAILED, std::nullopt, ui::Owner::None});
        } else {
            net::Socket socket = options.hooks.openUdp();
            if (!socket.valid()) {
                ui.messageBox({SEARCH_SOCKET_FAILED, std::nullopt, ui::Owner::None});
            } else {
                socket.setReceiveTimeout(options.receiveTimeoutMs);
                // The search goes out a few times on every interface; whether a send works
                // does not matter (a renderer may still announce itself to the listen worker).
                QueryRounds rounds(socket, options, {MSEARCH_REQUEST}, options.ssdpTarget,
                                   options.ssdpQueryIntervalMs);
                LastSeen lastSeen;
                char buffer[SEARCH_BUFFER + 1];
                receiveForWindow(
                    socket, buffer, SEARCH_BUFFER, options.searchWindowMs, false,
                    [&](long long elapsed) {
                        rounds.sendDue(elapsed);
                        return true;
                    },
                    [&](const char* data, std::size_t n, const net::Endpoint& from) {
                        handleSsdpDatagram(data, n, lastSeen, ui, group, options, &from);
                    });
            }
        }
    }
    // Search comes back however the worker ended, so a failed start-up leaves no dead button.
    ui.enableSearch(true);
}

void ssdpListenWorker(ui::Ui& ui, WorkerGroup& group, const DiscoveryOptions& options) {
    LibraryHold library(options.hooks);
    if (!library.ok()) return;
    net::Socket socket = options.hooks.openUdp();
    if (!socket.valid()) return;
    if (socket.bind({net::ANY_ADDRESS, options.ssdpListenPort}, true) != net::NetError::None) {
        return;
    }
    if (!joinOnEveryInterface(socket, options.ssdpGroup, options)) return;
    // Without a time-out a quiet network would keep this worker in its receive for good.
    socket.setReceiveTimeout(options.receiveTimeoutMs);
    LastSeen lastSeen;
    char buffer[LISTEN_BUFFER + 1];
    receiveForWindow(
        socket, buffer, LISTEN_BUFFER, options.listenWindowMs, false,
        [](long long) { return true; },
        [&](const char* data, std::size_t n, const net::Endpoint& from) {
            handleSsdpDatagram(data, n, lastSeen, ui, group, options, &from);
        });
}

void mdnsSearchWorker(ui::Ui& ui, const DiscoveryOptions& options) {
    LibraryHold library(options.hooks);
    if (!library.ok()) return;
    net::Socket socket = options.hooks.openUdp();
    if (!socket.valid()) return;
    // Bind before joining: Winsock refuses membership on an unbound socket.
    if (socket.bind({net::ANY_ADDRESS, options.mdnsListenPort}, true) != net::NetError::None) {
        return;
    }
    if (!joinOnEveryInterface(socket, options.mdnsGroup, options)) return;
    socket.setReceiveTimeout(options.receiveTimeoutMs);
    // Standard responders answer only the PTR browse; receivers they announce are found too.
    const auto text = [](const auto& bytes) {
        return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    QueryRounds rounds(socket, options, {text(MDNS_QUERY), text(MDNS_PTR_QUERY)},
                       options.mdnsTarget, options.mdnsQueryIntervalMs);

    LastSeen lastSeen;
    char buffer[MDNS_BUFFER + 1];
    receiveForWindow(
        socket, buffer, MDNS_BUFFER, options.mdnsWindowMs, true,
        [&](long long elapsed) { return rounds.sendDue(elapsed); },
        [&](const char* data, std::size_t n, const net::Endpoint& from) {
            handleMdnsDatagram(reinterpret_cast<const std::uint8_t*>(data), n, lastSeen, ui, &from);
        });
}

bool handleMdnsDatagram(const std::uint8_t* data, std::size_t n, LastSeen& lastSeen, ui::Ui& ui,
                        const net::Endpoint* from) {
    const auto found = readMdnsReply(data, n);
    if (!found) return false;
    std::uint32_t named = 0;
    if (from != nullptr && !isLoopbackOrUnspecified(from->address) &&
        net::parseIpv4(found->address, &named) && isLoopbackOrUnspecified(named)) {
        return false;
    }
    if (lastSeen.seenOrRemember(found->displayText)) return false;
    RecordRef record = RecordRef::adopt(DeviceRecord::create());
    record->setHostPort(found->displayText);
    record->setIpAddress(found->address);
    record->setPort(found->port);
    const std::u16string name = utf8ToUtf16(found->name);
    record->setFriendlyName(cutUtf16(name, FRIENDLY_NAME_UNITS));
    record->setKind(DEVICE_KIND_WHISPERPLAY);
    return ui.addDeviceIfAbsent(found->displayText, record.get()) >= 0;
}

void describeRendererWorker(RecordRef record, const DiscoveryOptions& options) {
    // This worker's own hold on the socket library, released when it ends.
    LibraryHold library(options.hooks);
    if (!library.ok() || !record) return;

    const std::string hostPort = record->hostPort();
    const HostAndPort split = splitHostPort(hostPort);
    record->setIpAddress(split.address);
    record->setPort(split.port);

    net::Endpoint server{0, static_cast<std::uint16_t>(split.port & 0xFFFF)};
    if (!net::parseIpv4(split.address, &server.address)) return;  // a host name: not reachable

    net::Socket connection;
    if (!openConnection(&connection, server, options)) return;
    HttpExchange description;
    if (!exchange(connection, descriptionRequest(record->descriptionPath(), hostPort),
                  options.maxDescriptionBytes, options, &description)) {
        return;
    }
    // The fields come from the document; from all that came when the answer is not whole.
    const std::string_view document =
        description.whole() ? description.answer.body() : description.bytes;
    const DescriptionFields fields = extractDescriptionFields(document);
    if (fields.hasControlPath) record->setControlPath(fields.controlPath);
    if (fields.hasName) {
        const std::u16string name = utf8ToUtf16(fields.friendlyName);
        record->setFriendlyName(cutUtf16(name, FRIENDLY_NAME_UNITS));
    }
    if (!fields.hasIcon) return;

    const std::string request = iconRequest(fields.iconPath, hostPort);
    HttpExchange icon;
    bool answered = false;
    // The same connection when the server keeps it; libupnp renderers close it after the
    // description (CONNECTION: close), and the icon then needs a connection of its own.
    if (reusable(description)) {
        answered = exchange(connection, request, options.maxIconBytes, options, &icon);
    }
    if (!answered) {
        connection.close();
        if (!openConnection(&connection, server, options)) return;
        if (!exchange(connection, request, options.maxIconBytes, options, &icon)) return;
    }
    if (!icon.whole() || icon.answer.status() < 200 || icon.answer.status() > 299 ||
        icon.answer.body().empty()) {
        return;  // an error page, a cut image or no body is no icon
    }
    const std::string& image = icon.answer.body();
    record->setIcon(createIconFromImage(reinterpret_cast<const std::uint8_t*>(image.data()),
                                        image.size()));
}

void startDiscovery(ui::Ui& ui, WorkerGroup& group, const DiscoveryOptions& options) {
    // The search worker gives Search back when it ends; without it, nothing else would.
    if (!group.start([&ui, &group, options] { ssdpSearchWorker(ui, group, options); })) {
        ui.enableSearch(true);
    }
    group.start([&ui, &group, options] { ssdpListenWorker(ui, group, options); });
    group.start([&ui, options] { mdnsSearchWorker(ui, options); });
}

int descriptionWorkersRunning() {
    std::lock_guard<std::mutex> lock(descriptionQueue().mutex);
    return descriptionQueue().running;
}

void startSearch(ui::Ui& ui, WorkerGroup& group, const DiscoveryOptions& options) {
    {
        // Renderers of the last search that still wait for their description have left the
        // list.
        std::lock_guard<std::mutex> lock(descriptionQueue().mutex);
        descriptionQueue().waiting.clear();
    }
    for (const RecordRef& record : ui.deviceRecords()) {
        if (record) record->destroyIconNow();
    }
    ui.resetDevices();
    ui.enableSearch(false);
    startDiscovery(ui, group, options);
}

void startSearch(ui::Ui& ui) {
    // Never destroyed: detached workers may still use it when the program ends.
    static WorkerGroup* const programWorkers = new WorkerGroup(WorkerGroup::Mode::Detached);
    startSearch(ui, *programWorkers, DiscoveryOptions{});
}
