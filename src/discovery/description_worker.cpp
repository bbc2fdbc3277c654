#include "discovery/description_worker.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/deadline.h"
#include "common/ipv4.h"
#include "common/utf.h"
#include "discovery/description.h"
#include "http/answer_reader.h"
#include "platform/icon.h"
#include "ui/device_line.h"

namespace {

// At most this many description workers run at once, and at most this many renderers wait
// for one; a renderer heard beyond that is listed without its description. A flood of
// made-up renderers then costs a bounded queue, not thousands of threads that each wait
// seconds on a host that never answers.
constexpr int kMostDescriptionWorkers = 16;
constexpr std::size_t kMostWaitingDescriptions = 256;

struct DescriptionQueue {
    std::mutex mutex;
    struct Waiting {
        RecordRef record;
        ui::Ui* ui;
        DiscoveryOptions options;
    };
    std::deque<Waiting> waiting;
    int running = 0;
};

DescriptionQueue& descriptionQueue() {
    // Never destroyed: detached workers may still use it when the program ends.
    static DescriptionQueue* const queue = new DescriptionQueue;
    return *queue;
}

// A description worker's thread: describes its renderer, then the waiting ones.
void describeInTurn(RecordRef record, ui::Ui* ui, DiscoveryOptions options) {
    DescriptionQueue& queue = descriptionQueue();
    for (;;) {
        describeRendererWorker(record, *ui, options);
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.waiting.empty()) {
            --queue.running;
            return;
        }
        record = std::move(queue.waiting.front().record);
        ui = queue.waiting.front().ui;
        options = std::move(queue.waiting.front().options);
        queue.waiting.pop_front();
    }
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
    const Deadline deadline = Deadline::in(options.httpResponseTimeMs);
    char buffer[4096];
    for (;;) {
        const int left = deadline.msLeft();
        if (left <= 0) break;
        const int wait = std::min(left, options.httpReceiveTimeoutMs);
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

// The IPv4 endpoint hostPort names; false for a host name.
bool endpointOf(std::string_view hostPort, net::Endpoint* endpoint) {
    const HostAndPort split = splitHostPort(hostPort);
    endpoint->port = static_cast<std::uint16_t>(split.port & 0xFFFF);
    return parseIpv4(split.address, &endpoint->address);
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

void fetchIcon(const RecordRef& record, const DescriptionFields& fields, net::Socket& connection,
               const net::Endpoint& server, const HttpExchange& description,
               const DiscoveryOptions& options);

}  // namespace

// Starts a description worker for the record, or queues the record when enough run.
void describeWhenPossible(const RecordRef& record, ui::Ui& ui, const DiscoveryOptions& options,
                          WorkerGroup& group) {
    DescriptionQueue& queue = descriptionQueue();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        if (queue.running >= kMostDescriptionWorkers) {
            if (queue.waiting.size() < kMostWaitingDescriptions) {
                queue.waiting.push_back({record, &ui, options});
            }
            return;
        }
        ++queue.running;
    }
    if (!group.start([record, ui = &ui, options] { describeInTurn(record, ui, options); })) {
        std::lock_guard<std::mutex> lock(queue.mutex);
        --queue.running;
    }
}

void describeRendererWorker(RecordRef record, ui::Ui& ui, const DiscoveryOptions& options) {
    // This worker's own hold on the socket library, released when it ends.
    LibraryHold library(options.hooks);
    if (!library.ok() || !record) return;

    const std::string hostPort = record->hostPort();
    const HostAndPort split = splitHostPort(hostPort);
    record->setIpAddress(split.address);
    record->setPort(split.port);

    net::Endpoint server;
    if (!endpointOf(hostPort, &server)) return;  // a host name: not reachable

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
    const DescriptionFields fields =
        extractDescriptionFields(document, UrlTarget{hostPort, record->descriptionPath()});
    if (fields.control) {
        record->setControlHostPort(fields.control->hostPort);
        record->setControlPath(fields.control->path);
    }
    if (fields.renderingControl) {
        record->setRenderingControl(fields.renderingControl->hostPort,
                                    fields.renderingControl->path);
    }
    if (fields.connectionManager) {
        record->setConnectionManager(fields.connectionManager->hostPort,
                                     fields.connectionManager->path);
    }
    if (fields.hasName) {
        const std::u16string name = utf8ToUtf16(fields.friendlyName);
        record->setFriendlyName(name);
        ui.renameDevice(record.get(), ui::deviceLine(hostPort, name));
    }
    fetchIcon(record, fields, connection, server, description, options);
    connection.close();
    // After the icon: the list shows the device whole first.
    if (options.described) options.described(record);
}

namespace {

void fetchIcon(const RecordRef& record, const DescriptionFields& fields, net::Socket& connection,
               const net::Endpoint& server, const HttpExchange& description,
               const DiscoveryOptions& options) {
    const std::string hostPort = record->hostPort();
    if (!fields.icon) return;

    const std::string request = iconRequest(fields.icon->path, fields.icon->hostPort);
    HttpExchange icon;
    bool answered = false;
    // The same connection when the server keeps it and the icon is its own; libupnp
    // renderers close it after the description (CONNECTION: close), and the icon then needs
    // a connection of its own.
    const bool elsewhere = fields.icon->hostPort != hostPort;
    if (!elsewhere && reusable(description)) {
        answered = exchange(connection, request, options.maxIconBytes, options, &icon);
    }
    if (!answered) {
        connection.close();
        net::Endpoint iconServer = server;
        if (elsewhere && !endpointOf(fields.icon->hostPort, &iconServer)) return;
        if (!openConnection(&connection, iconServer, options)) return;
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

}  // namespace

int descriptionWorkersRunning() {
    std::lock_guard<std::mutex> lock(descriptionQueue().mutex);
    return descriptionQueue().running;
}

void dropWaitingDescriptions() {
    std::lock_guard<std::mutex> lock(descriptionQueue().mutex);
    descriptionQueue().waiting.clear();
}
