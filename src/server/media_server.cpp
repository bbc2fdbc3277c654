#include "server/media_server.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <system_error>

#include "common/deadline.h"
#include "common/texts.h"
#include "platform/file.h"
#include "server/file_token.h"
#include "server/media_route.h"
#include "ui/ui.h"

namespace server {
namespace {

// A request head larger than this is cut; only what fits is looked at.
constexpr std::size_t REQUEST_CAPACITY = 4096;
// How long one wait for a writable socket lasts before the transfer looks at its abort and
// stop marks again. It bounds how late an abort takes effect.
constexpr int kWritablePollMs = 50;
// The first read of a body is small so that its first bytes go out at once.
constexpr std::size_t kFirstSlice = 64 * 1024;
// Idle handlers wait this long for the next connection before they end; the last one stays.
// A renderer's seeks come within it, and a burst of connections costs its threads only
// this long after it.
constexpr auto kHandlerIdleTime = std::chrono::milliseconds(2000);
// More idle handlers than this end at once. Enough for a client that keeps many connections
// going (players read ahead on several): below that, handlers would end and start again
// for every request.
constexpr int kMostIdleHandlers = 8;
// Handlers beyond the running transfers, for reading requests and sending short answers:
// with every transfer place taken, a seek is still read at once and ends the oldest.
constexpr std::size_t kRequestHandlers = 8;

enum class SendOutcome { Done, Stopped, Failed };

// The reasons a transfer stops before its end, and how long it may wait for its reader.
class TransferWatch {
  public:
    TransferWatch(MediaSession& session, std::uint64_t serial, const std::atomic<bool>& stop,
                  int stallLimitMs)
        : session_(session),
          serial_(serial),
          stop_(stop),
          stallLimitMs_(stallLimitMs),
          stallDeadline_(Deadline::in(stallLimitMs)) {}
    ~TransferWatch() {
        if (registered_) session_.transferEnded(&endMark_);
    }
    TransferWatch(const TransferWatch&) = delete;
    TransferWatch& operator=(const TransferWatch&) = delete;

    // From here on the transfer holds one of the session's places, until it ends.
    void startTransfer(std::size_t cap) {
        session_.transferStarted(&endMark_, cap);
        registered_ = true;
    }
    bool stopRequested() const {
        const std::atomic<bool>* extra = extraEndMark_.load();
        return stop_.load() || endMark_.load() || (extra && extra->load()) ||
               (followsFilePushes_ && session_.transferAborted(serial_));
    }
    // A route's answer has its own token: a new file pushed does not end it.
    void ignoreFilePushes() { followsFilePushes_ = false; }
    void watchEndMark(const std::atomic<bool>* mark) { extraEndMark_.store(mark); }
    // Each byte the reader takes gives it the whole stall limit again.
    void progressed() { stallDeadline_ = Deadline::in(stallLimitMs_); }
    bool stalled() const { return stallDeadline_.expired(); }

  private:
    MediaSession& session_;
    std::uint64_t serial_;
    const std::atomic<bool>& stop_;
    int stallLimitMs_;
    Deadline stallDeadline_;
    std::atomic<bool> endMark_{false};
    std::atomic<const std::atomic<bool>*> extraEndMark_{nullptr};
    bool followsFilePushes_ = true;
    bool registered_ = false;
};

// After a would-block: waits a slice of time for the socket, then says whether to go on.
SendOutcome waitForReader(net::Socket& socket, TransferWatch& watch) {
    if (watch.stopRequested()) return SendOutcome::Stopped;
    if (watch.stalled()) return SendOutcome::Failed;
    if (socket.waitWritable(kWritablePollMs) == net::NetError::WaitFailed) {
        return SendOutcome::Failed;
    }
    return watch.stopRequested() ? SendOutcome::Stopped : SendOutcome::Done;
}

// Sends size bytes on a non-blocking socket through sendSome(done, left), one send of at most
// `left` bytes from position `done`: continues partial sends and waits for the reader while
// the socket is full.
template <typename SendSome>
SendOutcome sendBounded(net::Socket& socket, std::int64_t size, TransferWatch& watch,
                        SendSome sendSome) {
    std::int64_t done = 0;
    while (done < size) {
        if (watch.stopRequested()) return SendOutcome::Stopped;
        const net::IoResult r = sendSome(done, size - done);
        if (r.ok()) {
            // Nothing taken of bytes that are there (a file that shrank under us): no send
            // will ever take them.
            if (r.bytes == 0) return SendOutcome::Failed;
            done += static_cast<std::int64_t>(r.bytes);
            watch.progressed();
            continue;
        }
        if (r.error != net::NetError::WouldBlock) return SendOutcome::Failed;
        const SendOutcome waited = waitForReader(socket, watch);
        if (waited != SendOutcome::Done) return waited;
    }
    return SendOutcome::Done;
}

SendOutcome sendAllBounded(net::Socket& socket, const char* data, std::size_t size,
                           TransferWatch& watch) {
    return sendBounded(socket, static_cast<std::int64_t>(size), watch,
                       [&](std::int64_t done, std::int64_t left) {
                           return socket.send(data + done, static_cast<std::size_t>(left));
                       });
}

SendOutcome streamWithKernel(net::Socket& socket, const platform::File& file, std::int64_t offset,
                             std::int64_t remaining, std::size_t slice, TransferWatch& watch) {
    // As with a buffer: the first step is small, so that its bytes reach the reader at once.
    std::size_t step = std::min(slice, kFirstSlice);
    return sendBounded(socket, remaining, watch, [&](std::int64_t done, std::int64_t left) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(step)));
        step = slice;
        return platform::sendFileSome(socket, file, offset + done, want);
    });
}

SendOutcome streamWithBuffer(net::Socket& socket, const platform::File& file, std::int64_t offset,
                             std::int64_t remaining, char* buffer, std::size_t capacity,
                             TransferWatch& watch) {
    std::size_t slice = std::min(capacity, kFirstSlice);
    while (remaining > 0) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::int64_t>(remaining, static_cast<std::int64_t>(slice)));
        const std::int64_t got = file.readAt(offset, buffer, want);
        if (got <= 0) return SendOutcome::Failed;
        if (watch.stopRequested()) return SendOutcome::Stopped;
        const SendOutcome sent =
            sendAllBounded(socket, buffer, static_cast<std::size_t>(got), watch);
        if (sent != SendOutcome::Done) return sent;
        offset += got;
        remaining -= got;
        slice = capacity;
    }
    return SendOutcome::Done;
}

// Reads the request head: until its blank line, REQUEST_CAPACITY bytes or the deadline.
// What has arrived is read even when the deadline has passed. Returns false when nothing could
// be read (time-out or error); a peer that closed without sending anything gives true and an
// empty request.
bool receiveRequest(net::Socket& socket, const Deadline& deadline, std::string* request) {
    char buffer[REQUEST_CAPACITY];
    std::size_t used = 0;
    for (;;) {
        const net::IoResult r = socket.receive(buffer + used, sizeof buffer - used);
        if (r.ok()) {
            used += r.bytes;
            if (used == sizeof buffer || requestHeadComplete(std::string_view(buffer, used))) break;
            continue;
        }
        if (r.error == net::NetError::Closed) {
            if (used == 0) {
                request->clear();
                return true;
            }
            break;
        }
        if (r.error != net::NetError::WouldBlock) {
            if (used == 0) return false;
            break;
        }
        const int left = deadline.msLeft();
        if (left <= 0 || socket.waitReadable(left) != net::NetError::None) {
            if (used == 0) return false;
            break;
        }
    }
    request->assign(buffer, used);
    return true;
}

// A route's view of its connection: the transfer's bounded sends and stop marks.
class ConnectionForRoute : public RouteConnection {
  public:
    ConnectionForRoute(net::Socket& socket, TransferWatch& watch) : socket_(socket), watch_(watch) {}
    bool send(std::string_view bytes) override {
        return sendAllBounded(socket_, bytes.data(), bytes.size(), watch_) == SendOutcome::Done;
    }
    bool stopRequested() const override { return watch_.stopRequested(); }
    bool readerGone() override {
        // A reader sends nothing after its request: readable now means closed or reset (or
        // a pipelined request, which a streaming answer never gets to).
        if (socket_.waitReadable(0) != net::NetError::None) return false;
        char scratch[512];
        const net::IoResult r = socket_.receive(scratch, sizeof scratch);
        return r.error == net::NetError::Closed ||
               (!r.ok() && r.error != net::NetError::WouldBlock);
    }
    void watchEndMark(const std::atomic<bool>* endMark) override { watch_.watchEndMark(endMark); }

  private:
    net::Socket& socket_;
    TransferWatch& watch_;
};

// Sends a short answer that has no body, with the same bounded waits as a transfer.
void sendAnswer(net::Socket& socket, std::string_view text, TransferWatch& watch) {
    sendAllBounded(socket, text.data(), text.size(), watch);
}

// Before closing: read what the peer sent beyond the head, without waiting, so the close
// does not turn into a reset that could destroy the answer before the peer has read it.
void drainWithoutWaiting(net::Socket& socket) {
    char scratch[4096];
    for (int i = 0; i < 16; ++i) {
        const net::IoResult r = socket.receive(scratch, sizeof scratch);
        if (!r.ok() || r.bytes == 0) return;
    }
}

// The subtitle from memory: it is small, and was converted to UTF-8 when it was chosen.
void serveSubtitle(net::Socket& connection, std::string_view request, RequestMethod method,
                   const MediaSession::SubtitleChoice& subtitle, TransferWatch& watch) {
    if (subtitle.srt.empty()) {
        sendAnswer(connection, RESPONSE_NOT_FOUND, watch);
        drainWithoutWaiting(connection);
        return;
    }
    const auto length = static_cast<std::int64_t>(subtitle.srt.size());
    const RangeDecision decision = decideRange(parseRangeHeader(request), length);
    std::string answer = buildSubtitleHead(decision, length, requestAcceptsSubrip(request));
    if (method == RequestMethod::Get && decision.kind != RangeDecision::Kind::Unsatisfiable) {
        answer.append(subtitle.srt, static_cast<std::size_t>(decision.first),
                      static_cast<std::size_t>(decision.bodyLength()));
    }
    if (sendAllBounded(connection, answer.data(), answer.size(), watch) != SendOutcome::Done) return;
    drainWithoutWaiting(connection);
}

}  // namespace

void serveMediaConnection(MediaSession& session, net::Socket connection, std::uint64_t serial,
                          const Deadline& requestDeadline, const MediaServerSettings& settings,
                          const std::atomic<bool>& stop) {
    connection.setNonBlocking(true);
    connection.setNoDelay(true);
    TransferWatch watch(session, serial, stop, settings.stallLimitMs);

    std::string request;
    if (!receiveRequest(connection, requestDeadline, &request)) return;

    const auto method = checkRequestLine(request);
    if (!method) {
        sendAnswer(connection, RESPONSE_BAD_REQUEST, watch);
        drainWithoutWaiting(connection);
        return;
    }

    const std::string_view target = splitRequestLine(request)->target;
    if (const std::shared_ptr<MediaRoute> route = session.routeFor(target)) {
        watch.ignoreFilePushes();
        ConnectionForRoute routed(connection, watch);
        route->serve(request, *method, routed);
        drainWithoutWaiting(connection);
        return;
    }

    // A path without a token being served gets the answer of a server with no file at all,
    // so a guess learns nothing (there is no token until the first push).
    const std::optional<MediaSession::Served> served = session.servedFor(target);
    if (served && targetNamesSubtitle(target)) {
        serveSubtitle(connection, request, *method, served->subtitle, watch);
        return;
    }
    const MediaSession::FileChoice choice = served ? served->file : MediaSession::FileChoice{};
    const platform::File file =
        served ? platform::File::openForReading(choice.path) : platform::File();
    if (!file.valid()) {
        sendAnswer(connection, RESPONSE_NOT_FOUND, watch);
        drainWithoutWaiting(connection);
        return;
    }
    const auto length = file.size();
    if (!length) return;

    const RangeDecision decision = decideRange(parseRangeHeader(request), *length);
    if (decision.kind == RangeDecision::Kind::Unsatisfiable) {
        sendAnswer(connection, RESPONSE_RANGE_NOT_SATISFIABLE, watch);
        drainWithoutWaiting(connection);
        return;
    }

    const std::int64_t bodyLength = decision.bodyLength();
    const bool sendBody = *method == RequestMethod::Get && bodyLength > 0;
    const bool kernel = settings.kernelSend && platform::kernelFileSendAvailable();
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = std::max<std::size_t>(settings.sliceSize, 1);
    if (sendBody && !kernel) {
        capacity = static_cast<std::size_t>(
            std::min<std::int64_t>(bodyLength, static_cast<std::int64_t>(capacity)));
        if (!settings.failTransferAllocation) buffer.reset(new (std::nothrow) char[capacity]);
        if (!buffer) {
            sendAnswer(connection, RESPONSE_UNAVAILABLE, watch);
            drainWithoutWaiting(connection);
            return;
        }
    }

    // Only a body takes a place: a HEAD, an error answer or an empty body ends no transfer.
    if (sendBody) watch.startTransfer(settings.maxTransfers);
    std::string head = buildResponseHead(decision, *length, choice.name);
    if (requestAsksCaptionInfo(request)) head = withCaptionInfo(std::move(head), served->subtitle.url);
    if (sendAllBounded(connection, head.data(), head.size(), watch) != SendOutcome::Done) return;
    if (sendBody) {
        const SendOutcome outcome =
            kernel ? streamWithKernel(connection, file, decision.first, bodyLength,
                                      settings.sliceSize, watch)
                   : streamWithBuffer(connection, file, decision.first, bodyLength, buffer.get(),
                                      capacity, watch);
        if (outcome != SendOutcome::Done) return;
    }
    drainWithoutWaiting(connection);
}

MediaServer::MediaServer(MediaSession& session, const MediaServerSettings& settings,
                         net::Socket listener)
    : session_(session), settings_(settings), listener_(std::move(listener)) {}

std::unique_ptr<MediaServer> MediaServer::start(MediaSession& session,
                                                const MediaServerSettings& settings,
                                                net::NetError* error) {
    net::NetError ignored;
    net::NetError& err = error ? *error : ignored;
    net::NetworkingScope networking;
    if (!networking.ok()) {
        err = net::NetError::LibraryUnavailable;
        return nullptr;
    }
    net::Socket listener = net::Socket::tcp(&err);
    if (!listener.valid()) return nullptr;
    err = listener.bindListener({settings.bindAddress, settings.port});
    if (err != net::NetError::None) return nullptr;
    err = listener.listen(0x7FFFFFFF);
    if (err != net::NetError::None) return nullptr;
    // Accepting waits on readiness; the listener never blocks the thread unbounded.
    err = listener.setNonBlocking(true);
    if (err != net::NetError::None) return nullptr;
    net::Endpoint local;
    err = listener.localAddress(&local);
    if (err != net::NetError::None) return nullptr;

    std::unique_ptr<MediaServer> server(new MediaServer(session, settings, std::move(listener)));
    server->port_ = local.port;
    try {
        server->thread_ = std::thread(mediaServerThread, server.get());
    } catch (const std::system_error&) {
        err = net::NetError::CreateFailed;
        return nullptr;
    }
    err = net::NetError::None;
    return server;
}

MediaServer::~MediaServer() {
    stop();
}

void MediaServer::stop() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
    std::vector<std::thread> handlers;
    {
        std::lock_guard<std::mutex> lock(handlersMutex_);
        handlers.swap(handlers_);
    }
    jobReady_.notify_all();
    for (auto& t : handlers) t.join();
    listener_.close();
}

std::size_t MediaServer::mostHandlers() const {
    return std::max<std::size_t>(settings_.maxTransfers, 1) + kRequestHandlers +
           settings_.routeConnections;
}

bool MediaServer::startHandler(Job job) {
    std::unique_lock<std::mutex> lock(handlersMutex_);
    jobs_.push_back(std::move(job));
    // Every waiting job has an idle handler of its own, or a new one; at the cap it waits for
    // the next handler that is done.
    const std::size_t running = handlers_.size() - ended_.size();
    if (jobs_.size() <= static_cast<std::size_t>(idleHandlers_) || running >= mostHandlers()) {
        // Woken after the lock is given up: a handler woken under it would only wait for it
        // again, one more trip through the scheduler for every connection.
        lock.unlock();
        jobReady_.notify_one();
        return true;
    }
    try {
        handlers_.emplace_back(&MediaServer::handlerLoop, this);
    } catch (const std::system_error&) {
        // No thread now: the job waits for a handler that is done, or, with none, is dropped.
        if (running > 0) return true;
        jobs_.pop_back();
        session_.connectionFinished();
        return false;
    }
    return true;
}

void MediaServer::handlerLoop() {
    std::unique_lock<std::mutex> lock(handlersMutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_.load()) return;
            const auto ready = [this] { return !jobs_.empty() || stopping_.load(); };
            bool woken = false;
            if (idleHandlers_ < kMostIdleHandlers) {
                ++idleHandlers_;
                woken = jobReady_.wait_for(lock, kHandlerIdleTime, ready);
                --idleHandlers_;
            }
            if (!woken && jobs_.empty() && !stopping_.load() && idleHandlers_ > 0) {
                // Another handler waits for the next connection; this one is not needed.
                ended_.push_back(std::this_thread::get_id());
                return;
            }
            continue;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        serveMediaConnection(session_, std::move(job.connection), job.serial, job.requestDeadline,
                             settings_, stopping_);
        session_.connectionFinished();
        lock.lock();
    }
}

void MediaServer::reapEndedHandlers() {
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> lock(handlersMutex_);
        for (const std::thread::id id : ended_) {
            const auto it = std::find_if(handlers_.begin(), handlers_.end(),
                                         [id](const std::thread& t) { return t.get_id() == id; });
            if (it == handlers_.end()) continue;
            ended.push_back(std::move(*it));
            handlers_.erase(it);
        }
        ended_.clear();
    }
    // Each has returned or is returning; none takes the lock again.
    for (auto& t : ended) t.join();
}

void mediaServerThread(MediaServer* server) {
    while (!server->stopping_.load()) {
        server->reapEndedHandlers();
        if (server->listener_.waitReadable(100) != net::NetError::None) continue;
        // Every connection that is waiting, in the order they came, then wait again.
        for (int i = 0; i < 64 && !server->stopping_.load(); ++i) {
            net::Socket connection;
            const net::NetError accepted = server->listener_.accept(&connection);
            if (accepted == net::NetError::WouldBlock) break;
            if (accepted != net::NetError::None) {
                // Out of descriptors and the like: try again soon, without spinning.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                break;
            }
            const std::uint64_t serial = server->session_.connectionAccepted();
            server->startHandler(MediaServer::Job{
                std::move(connection), serial,
                Deadline::in(server->settings_.requestTimeoutMs)});
        }
    }
}

bool startProgramMediaServer(MediaSession& session, ui::Ui& ui) {
    session.clearTransferState();
    // Lives as long as the process: the program's server is never stopped.
    static std::unique_ptr<MediaServer>* running = nullptr;
    if (running != nullptr) return true;
    auto server = MediaServer::start(session, MediaServerSettings{});
    if (!server) {
        ui.messageBox({texts::kMediaPortUnavailable, std::string(texts::kCaptionError),
                       ui::Owner::MainWindow});
        return false;
    }
    running = new std::unique_ptr<MediaServer>(std::move(server));
    return true;
}

}  // namespace server
