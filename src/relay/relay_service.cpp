#include "relay/relay_service.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/media_type.h"
#include "common/strings.h"
#include "relay/aes128.h"
#include "relay/relay.h"
#include "relay/segment_schedule.h"
#include "relay/uri.h"
#include "server/file_token.h"
#include "server/media_route.h"
#include "server/media_session.h"

namespace relay {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex logMutex;
std::function<void(const std::string&)>& logSink() {
    static auto* sink = new std::function<void(const std::string&)>;
    return *sink;
}

void log(const std::string& line) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (logSink()) {
        logSink()(line);
    } else {
        std::fprintf(stderr, "relay: %s\n", line.c_str());
    }
}

bool endsWithIgnoringCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && equalsIgnoringCase(s.substr(s.size() - suffix.size()), suffix);
}

// The path of a URL without its query and fragment.
std::string_view urlPath(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return url;
    const std::size_t slash = url.find('/', scheme + 3);
    return slash == std::string_view::npos ? std::string_view() : url.substr(slash);
}

platform::FetchOptions playlistFetch(const RelaySettings& settings) {
    platform::FetchOptions o = settings.fetch;
    o.maxBodyBytes = kMostPlaylistBytes;
    return o;
}

RelayFailure failure(FailureKind kind, std::string message) {
    return RelayFailure{kind, 0, std::move(message)};
}

std::variant<HlsPlaylist, RelayFailure> fetchPlaylist(const std::string& url,
                                                      const platform::FetchOptions& options,
                                                      std::string* finalUrl,
                                                      std::string_view what) {
    const platform::FetchResult r = platform::httpFetch(url, options);
    if (!r.ok()) return fetchFailure(r, what);
    *finalUrl = r.finalUrl.empty() ? url : r.finalUrl;
    auto parsed = parseHlsPlaylist(r.body);
    if (auto* why = std::get_if<std::string>(&parsed)) {
        // An HTML page, a plain channel list, a video: not HLS at all. HLS that names nothing
        // usable is another matter for the user.
        const FailureKind kind = r.body.size() > kMostPlaylistBytes ? FailureKind::TooLarge
                                 : looksLikeHls(r.body)             ? FailureKind::BadPlaylist
                                                                    : FailureKind::NotHls;
        return failure(kind, std::string(what) + ": " + *why);
    }
    return std::get<HlsPlaylist>(std::move(parsed));
}

// The channel's name as one path segment of the TV's URL: what is not unreserved is
// percent-encoded (UTF-8 bytes included), as browsers send such names.
std::string percentEncodeName(std::string_view name) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Why a segment's encryption cannot be undone here, or nothing.
std::optional<RelayFailure> refusedEncryption(const HlsSegment& s) {
    switch (s.key.method) {
        case HlsKey::Method::None:
        case HlsKey::Method::Aes128:
            if (s.key.method == HlsKey::Method::Aes128 && s.key.uri.empty())
                return failure(FailureKind::UnknownEncryption,
                               "the channel is encrypted but names no key");
            return std::nullopt;
        case HlsKey::Method::SampleAes:
            return failure(FailureKind::SampleAes, "the channel is encrypted with " +
                                                       s.key.methodName +
                                                       " (DRM), which cannot be relayed");
        case HlsKey::Method::Other:
            return failure(FailureKind::UnknownEncryption,
                           "the channel is encrypted in a way that cannot be relayed (" +
                               (s.key.methodName.empty() ? std::string("no method")
                                                         : s.key.methodName) +
                               ")");
    }
    return std::nullopt;
}

// One relay: the thread that fetches the channel into the buffer, and the route that serves
// the buffer to the TV's connections.
class Relay : public server::MediaRoute {
  public:
    Relay(MediaSession& session, RelayRequest request, OriginPlan plan, std::string token,
          RelayEvents events, RelaySettings settings)
        : session_(session),
          request_(std::move(request)),
          plan_(std::move(plan)),
          token_(std::move(token)),
          events_(std::move(events)),
          settings_(std::move(settings)),
          buffer_(settings_.limits, !plan_.media.endList),
          mediaUrl_(plan_.mediaUrl),
          started_(Clock::now()) {}

    const std::string& deviceKey() const { return request_.deviceKey; }
    const std::string& token() const { return token_; }
    bool over() const { return over_.load(); }

    // Ended from outside (another push, Stop, a newer relay): no event, no waiting.
    void end() { close(); }

    void serve(std::string_view, server::RequestMethod method,
               server::RouteConnection& connection) override;
    void run();

  private:
    void close();
    void finishWith(RelayEvent::Kind kind, const std::string& message);
    void failWith(const RelayFailure& failure);
    bool tvGone();
    std::size_t readersNow() {
        std::lock_guard<std::mutex> lock(readersMutex_);
        return readers_.size();
    }
    bool stopped() const { return stop_.load(); }
    // Waits up to ms in short slices; false when the relay was ended or its TV is gone.
    bool pause(int ms);
    // A fault that ends the relay goes to *fatal (its kind other than Other).
    std::optional<std::string> fetchSegment(const HlsSegment& segment, RelayFailure* fatal);
    std::optional<AesKey> keyFor(const std::string& uri, RelayFailure* fatal);
    void readerStarted(std::atomic<bool>* mark);
    void readerEnded(std::atomic<bool>* mark);
    RelayEvent event(RelayEvent::Kind kind, const std::string& message) const {
        return RelayEvent{kind, request_.deviceKey, request_.channelName, plan_.variant, message};
    }
    // Set just before a Failed event goes out (the worker's alone).
    FailureKind failure_ = FailureKind::Other;
    int failureStatus_ = 0;

    MediaSession& session_;
    const RelayRequest request_;
    const OriginPlan plan_;
    const std::string token_;
    const RelayEvents events_;
    const RelaySettings settings_;
    RelayBuffer buffer_;
    std::string mediaUrl_;  // the worker's alone: what segment addresses are resolved against
    const Clock::time_point started_;
    std::atomic<bool> deliveredAll_{false};  // a TV read a finished channel to its end
    std::atomic<bool> stop_{false};
    std::atomic<bool> over_{false};

    std::mutex readersMutex_;
    std::deque<std::atomic<bool>*> readers_;  // the oldest first
    bool everRead_ = false;
    Clock::time_point lastLeft_;

    std::map<std::string, AesKey> keys_;  // the worker's alone
};

void Relay::close() {
    stop_.store(true);
    session_.removeRoute(token_);
    {
        std::lock_guard<std::mutex> lock(readersMutex_);
        for (std::atomic<bool>* mark : readers_) mark->store(true);
    }
    buffer_.wakeAll();
}

void Relay::finishWith(RelayEvent::Kind kind, const std::string& message) {
    const bool wasStopped = stop_.load();
    close();
    over_.store(true);
    // Ended from outside: whoever ended it has moved on and wants no word of it.
    if (wasStopped || !events_) return;
    RelayEvent e = event(kind, message);
    if (kind == RelayEvent::Kind::Failed) {
        e.failure = failure_;
        e.status = failureStatus_;
    }
    events_(e);
}

void Relay::failWith(const RelayFailure& failure) {
    failure_ = failure.kind;
    failureStatus_ = failure.status;
    finishWith(RelayEvent::Kind::Failed, failure.message);
}

void Relay::readerStarted(std::atomic<bool>* mark) {
    std::lock_guard<std::mutex> lock(readersMutex_);
    while (!readers_.empty() && readers_.size() >= std::max<std::size_t>(settings_.readersPerRelay, 1)) {
        readers_.front()->store(true);
        readers_.pop_front();
    }
    readers_.push_back(mark);
    everRead_ = true;
    if (stop_.load()) mark->store(true);
}

void Relay::readerEnded(std::atomic<bool>* mark) {
    std::lock_guard<std::mutex> lock(readersMutex_);
    const auto it = std::find(readers_.begin(), readers_.end(), mark);
    if (it != readers_.end()) readers_.erase(it);
    lastLeft_ = Clock::now();
}

bool Relay::tvGone() {
    std::lock_guard<std::mutex> lock(readersMutex_);
    if (!readers_.empty()) return false;
    const auto since = everRead_ ? lastLeft_ : started_;
    const int limit = everRead_ ? settings_.goneMs : settings_.firstReaderMs;
    return Clock::now() - since > std::chrono::milliseconds(limit);
}

bool Relay::pause(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!stopped()) {
        if (tvGone()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return true;
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
    }
    return false;
}

void Relay::serve(std::string_view, server::RequestMethod method,
                  server::RouteConnection& connection) {
    const std::string head = relayResponseHead(plan_.mimeType);
    if (method == server::RequestMethod::Head) {
        connection.send(head);
        return;
    }
    std::atomic<bool> mark{false};
    readerStarted(&mark);
    connection.watchEndMark(&mark);
    struct Leave {
        Relay& relay;
        server::RouteConnection& connection;
        std::atomic<bool>* mark;
        ~Leave() {
            connection.watchEndMark(nullptr);
            relay.readerEnded(mark);
        }
    } leave{*this, connection, &mark};

    if (!connection.send(head)) return;
    // A Range asked for is answered as any other request, from the live point: there is no
    // earlier or later part of a live channel to give.
    RelayBuffer::Reader reader = buffer_.newReader();
    bool initSent = false;
    std::uint64_t jumps = 0;
    for (;;) {
        if (mark.load() || connection.stopRequested()) return;
        std::shared_ptr<const std::string> segment;
        const RelayBuffer::Take taken = buffer_.take(reader, &segment, 200);
        if (taken == RelayBuffer::Take::End) {
            deliveredAll_.store(true);
            return;
        }
        if (taken == RelayBuffer::Take::Nothing) {
            if (connection.readerGone()) return;
            continue;
        }
        if (reader.jumps != jumps) {
            jumps = reader.jumps;
            log("a TV read slower than the channel plays and was moved to the live edge (" +
                request_.channelName + ")");
        }
        // The init section is in place before the first fragment is: asked for only now, a
        // TV that came before the channel's first fragment gets it too.
        if (!initSent) {
            initSent = true;
            const std::string init = buffer_.init();
            if (!init.empty() && !connection.send(init)) return;
        }
        if (!connection.send(*segment)) return;
    }
}

std::optional<AesKey> Relay::keyFor(const std::string& uri, RelayFailure* fatal) {
    if (const auto it = keys_.find(uri); it != keys_.end()) return it->second;
    platform::FetchOptions o = settings_.fetch;
    o.maxBodyBytes = 1024;
    o.abort = &stop_;
    platform::FetchResult r;
    for (int attempt = 0; attempt < std::max(settings_.segmentAttempts, 1); ++attempt) {
        r = platform::httpFetch(uri, o);
        if (r.ok() || stopped() || r.outcome == platform::FetchResult::Outcome::BadUrl) break;
        if (!pause(200 * (attempt + 1))) break;
    }
    if (!r.ok()) {
        *fatal = fetchFailure(r, "the channel's key");
        // Whatever the origin said of it, to the user the key is what is missing.
        fatal->kind = FailureKind::KeyUnavailable;
        fatal->status = 0;
        return std::nullopt;
    }
    if (r.body.size() != 16) {
        *fatal = failure(FailureKind::KeyInvalid, "the channel's key is not a 16-byte AES-128 key (" +
                                                      std::to_string(r.body.size()) + " bytes)");
        return std::nullopt;
    }
    AesKey key{};
    std::copy(r.body.begin(), r.body.end(), key.begin());
    keys_.emplace(uri, key);
    return key;
}

std::optional<std::string> Relay::fetchSegment(const HlsSegment& segment, RelayFailure* fatal) {
    if (auto refused = refusedEncryption(segment)) {
        *fatal = *refused;
        return std::nullopt;
    }
    const auto url = resolveUri(mediaUrl_, segment.uri);
    if (!url) return std::nullopt;
    platform::FetchOptions o = settings_.fetch;
    o.maxBodyBytes = settings_.limits.bytes;
    o.abort = &stop_;
    platform::FetchResult r;
    for (int attempt = 0; attempt < std::max(settings_.segmentAttempts, 1); ++attempt) {
        r = platform::httpFetch(*url, o);
        if (r.ok() || stopped()) break;
        log(describeFetchFailure(r, "segment " + std::to_string(segment.sequence)) +
            (attempt + 1 < settings_.segmentAttempts ? ", trying again" : ""));
        if (!pause(200 * (attempt + 1))) break;
    }
    if (!r.ok()) return std::nullopt;
    if (segment.key.method != HlsKey::Method::Aes128) return std::move(r.body);
    const auto keyUrl = resolveUri(mediaUrl_, segment.key.uri);
    if (!keyUrl) {
        *fatal = failure(FailureKind::KeyUnavailable, "the channel's key address cannot be read");
        return std::nullopt;
    }
    const auto key = keyFor(*keyUrl, fatal);
    if (!key) return std::nullopt;
    const AesBlock iv = segment.key.iv ? *segment.key.iv : sequenceIv(segment.sequence);
    auto plain = cbcDecrypt(*key, iv, r.body);
    if (!plain) {
        *fatal = failure(FailureKind::KeyInvalid,
                         "a segment could not be decrypted with the channel's key");
        return std::nullopt;
    }
    return plain;
}

void Relay::run() {
    SegmentSchedule schedule;
    HlsPlaylist media = plan_.media;
    std::string currentMap;
    bool playing = false;
    int skippedInARow = 0;
    Clock::time_point lastNew = Clock::now();
    Clock::time_point loaded = Clock::now();
    bool first = true;
    int reloadMs = 0;

    while (!stopped()) {
        if (!first) {
            const int waited = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - loaded).count());
            if (!pause(std::max(reloadMs - waited, 0))) break;
            loaded = Clock::now();
            platform::FetchOptions o = playlistFetch(settings_);
            o.abort = &stop_;
            std::string finalUrl;
            auto next = fetchPlaylist(plan_.mediaUrl, o, &finalUrl, "the channel's playlist");
            if (stopped()) break;
            if (auto* why = std::get_if<RelayFailure>(&next)) {
                // A reload that fails now and then is the network; the stale limit below
                // decides when the channel is gone.
                log(why->message);
                const int stale = settings_.staleTargetDurations * std::max(media.targetDuration, 1);
                if (Clock::now() - lastNew > std::chrono::seconds(stale)) {
                    failWith(*why);
                    return;
                }
                reloadMs = std::max(media.targetDuration, 1) * 500;
                continue;
            }
            media = std::move(std::get<HlsPlaylist>(next));
            mediaUrl_ = finalUrl;
            if (media.kind != HlsPlaylist::Kind::Media) {
                failWith(failure(FailureKind::BadPlaylist,
                                 "the channel's playlist turned into a master playlist"));
                return;
            }
        }
        first = false;
        const ScheduleStep step = schedule.update(media);
        reloadMs = step.reloadMs;
        if (step.skipped > 0)
            log("the playlist dropped " + std::to_string(step.skipped) +
                " segment(s) before they were fetched; skipping ahead (" + request_.channelName + ")");
        if (!step.fetch.empty()) lastNew = Clock::now();
        const int stale = settings_.staleTargetDurations * std::max(media.targetDuration, 1);
        if (!step.ended && Clock::now() - lastNew > std::chrono::seconds(stale)) {
            failWith(failure(FailureKind::StoppedUpdating,
                             "the live channel stopped updating its playlist"));
            return;
        }
        for (const HlsSegment& segment : step.fetch) {
            while (!buffer_.waitForRoom(100)) {
                if (stopped()) break;
                if (tvGone()) {
                    finishWith(RelayEvent::Kind::Ended, "the TV stopped reading");
                    return;
                }
            }
            if (stopped()) break;
            RelayFailure fatal;
            std::optional<std::string> bytes = fetchSegment(segment, &fatal);
            if (stopped()) break;
            if (!fatal.message.empty()) {
                failWith(fatal);
                return;
            }
            if (bytes && segment.mapUri != currentMap) {
                std::optional<std::string> init;
                if (const auto url = resolveUri(mediaUrl_, segment.mapUri)) {
                    platform::FetchOptions o = settings_.fetch;
                    o.maxBodyBytes = settings_.limits.bytes;
                    o.abort = &stop_;
                    platform::FetchResult r = platform::httpFetch(*url, o);
                    if (r.ok()) init = std::move(r.body);
                    else log(describeFetchFailure(r, "the initialization section"));
                }
                if (!init) {
                    bytes.reset();
                } else if (currentMap.empty() && !playing) {
                    buffer_.setInit(*init);
                    currentMap = segment.mapUri;
                } else {
                    // A new initialization section mid-stream goes out before its fragment.
                    buffer_.setInit(*init);
                    bytes->insert(0, *init);
                    currentMap = segment.mapUri;
                }
            }
            if (!bytes) {
                log("segment " + std::to_string(segment.sequence) + " skipped (" +
                    request_.channelName + ")");
                if (++skippedInARow >= settings_.skippedInARowLimit) {
                    failWith(failure(FailureKind::SegmentsFailing,
                                     "the channel's segments keep failing to download"));
                    return;
                }
                continue;
            }
            skippedInARow = 0;
            buffer_.push(std::move(*bytes));
            if (!playing) {
                playing = true;
                if (events_) events_(event(RelayEvent::Kind::Playing, {}));
            }
        }
        if (stopped()) break;
        if (step.ended) {
            buffer_.finish();
            // The last segments are read out; the relay ends when its TV has read them all
            // and closed, or has gone.
            while (pause(100)) {
                if (deliveredAll_.load() && readersNow() == 0) break;
            }
            finishWith(RelayEvent::Kind::Ended, "the channel ended");
            return;
        }
        if (tvGone()) {
            finishWith(RelayEvent::Kind::Ended, "the TV stopped reading");
            return;
        }
    }
    if (!stopped()) {
        finishWith(RelayEvent::Kind::Ended, "the TV stopped reading");
    } else {
        finishWith(RelayEvent::Kind::Ended, {});
    }
}

struct Entry {
    std::shared_ptr<Relay> relay;
    std::thread thread;
};

std::mutex registryMutex;
std::vector<Entry>& registry() {
    static auto* entries = new std::vector<Entry>;
    return *entries;
}
// Ended relays whose threads are still to be joined: a thread may still be inside a fetch
// that ends at its next progress check.
std::vector<Entry>& endedEntries() {
    static auto* entries = new std::vector<Entry>;
    return *entries;
}

void join(std::thread& t) {
    if (!t.joinable()) return;
    // Called from a relay's own event: it cannot wait for itself, and ends on its own.
    if (t.get_id() == std::this_thread::get_id()) {
        t.detach();
    } else {
        t.join();
    }
}

// Under registryMutex: ends the entries that match, their threads joined later.
template <typename Match>
void endWhere(Match match) {
    auto& entries = registry();
    for (auto it = entries.begin(); it != entries.end();) {
        if (match(*it)) {
            it->relay->end();
            endedEntries().push_back(std::move(*it));
            it = entries.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

RelaySettings& relaySettings() {
    static auto* settings = new RelaySettings;
    return *settings;
}

void setRelayLog(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(logMutex);
    logSink() = std::move(sink);
}

std::string relayContentFeatures() {
    // The text the push puts in the item's protocolInfo, so head and DIDL agree.
    return dlnaFeaturesOf(MediaType{"video/mp2t", MediaKind::Video, true});
}

std::string relayResponseHead(std::string_view mimeType) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: ";
    head += mimeType;
    // No Content-Length and no chunked framing: the body ends when the connection closes,
    // which every TV's HTTP client reads, where chunked framing is not read by all.
    head +=
        "\r\nCache-Control: no-cache\r\nConnection: close\r\nAccept-Ranges: none\r\n"
        "transferMode.dlna.org: Streaming\r\ncontentFeatures.dlna.org: ";
    head += relayContentFeatures();
    head += "\r\n\r\n";
    return head;
}

std::string describeFetchFailure(const platform::FetchResult& r, std::string_view what) {
    using O = platform::FetchResult::Outcome;
    std::string text(what);
    switch (r.outcome) {
        case O::Ok:
            return text + " was fetched";
        case O::HttpStatus:
            return text + ": the origin answered HTTP " + std::to_string(r.status);
        case O::TooLarge:
            return text + " is too large";
        case O::TooManyRedirects:
            return text + ": too many redirects (a redirect loop)";
        case O::TimedOut:
            return text + ": the origin did not answer in time";
        case O::Aborted:
            return text + ": stopped";
        case O::ConnectFailed:
            return text + ": the origin cannot be reached (" + r.detail + ")";
        case O::BadUrl:
            return text + ": not an http or https address";
        case O::Failed:
            break;
    }
    return text + " could not be fetched (" + r.detail + ")";
}

RelayFailure fetchFailure(const platform::FetchResult& r, std::string_view what) {
    using O = platform::FetchResult::Outcome;
    RelayFailure f;
    f.message = describeFetchFailure(r, what);
    switch (r.outcome) {
        case O::HttpStatus:
            f.kind = FailureKind::HttpStatus;
            f.status = r.status;
            break;
        case O::TooLarge:
            f.kind = FailureKind::TooLarge;
            break;
        case O::TooManyRedirects:
            f.kind = FailureKind::RedirectLoop;
            break;
        case O::TimedOut:
            f.kind = FailureKind::TimedOut;
            break;
        case O::ConnectFailed:
            f.kind = FailureKind::Unreachable;
            break;
        case O::BadUrl:
            f.kind = FailureKind::NotHttp;
            break;
        case O::Ok:
        case O::Aborted:
            f.kind = FailureKind::Other;
            break;
        case O::Failed:
            f.kind = FailureKind::FetchFailed;
            break;
    }
    return f;
}

std::variant<OriginPlan, RelayFailure> planRelay(const std::string& playlistUrl,
                                                 const RelaySettings& settings) {
    if (!isHttpUrl(playlistUrl)) return failure(FailureKind::NotHttp, "not an http or https address");
    const platform::FetchOptions options = playlistFetch(settings);
    OriginPlan plan;
    auto first = fetchPlaylist(playlistUrl, options, &plan.mediaUrl, "the channel's playlist");
    if (auto* why = std::get_if<RelayFailure>(&first)) return *why;
    HlsPlaylist playlist = std::move(std::get<HlsPlaylist>(first));
    if (playlist.kind == HlsPlaylist::Kind::Master) {
        const HlsVariant chosen = playlist.variants[*chooseVariant(playlist.variants)];
        plan.variant = variantText(chosen);
        const auto url = resolveUri(plan.mediaUrl, chosen.uri);
        if (!url)
            return failure(FailureKind::BadPlaylist,
                           "the master playlist names a stream that cannot be read");
        std::string finalUrl;
        auto variant = fetchPlaylist(*url, options, &finalUrl, "the stream's playlist");
        if (auto* why = std::get_if<RelayFailure>(&variant)) return *why;
        playlist = std::move(std::get<HlsPlaylist>(variant));
        plan.mediaUrl = finalUrl;
        if (playlist.kind != HlsPlaylist::Kind::Media)
            return failure(FailureKind::BadPlaylist,
                           "the master playlist names another master playlist");
    }
    for (const HlsSegment& s : playlist.segments) {
        if (auto refused = refusedEncryption(s)) return *refused;
        if (s.byteRange)
            return failure(FailureKind::BadPlaylist,
                           "the channel's segments are byte ranges, which cannot be relayed");
    }
    if (playlist.segments.empty() && playlist.endList)
        return failure(FailureKind::BadPlaylist, "the channel's playlist holds no segment");
    const bool fmp4 = !playlist.segments.empty() && !playlist.segments.front().mapUri.empty();
    plan.mimeType = fmp4 ? "video/mp4" : "video/mp2t";
    plan.media = std::move(playlist);
    return plan;
}

// Joins the threads of ended relays that have returned; those still winding down (inside a
// fetch) are left for later, so that a new relay never waits for an old origin.
static void reapFinishedRelays() {
    std::vector<Entry> finished;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        endWhere([](const Entry& e) { return e.relay->over(); });
        auto& ended = endedEntries();
        for (auto it = ended.begin(); it != ended.end();) {
            if (it->relay->over()) {
                finished.push_back(std::move(*it));
                it = ended.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Entry& e : finished) join(e.thread);
}

std::variant<RelayStarted, RelayFailure> startRelay(MediaSession& session,
                                                    const RelayRequest& request,
                                                    RelayEvents events) {
    reapFinishedRelays();
    const RelaySettings settings = relaySettings();
    auto planned = planRelay(request.playlistUrl, settings);
    if (auto* why = std::get_if<RelayFailure>(&planned)) return *why;
    OriginPlan plan = std::move(std::get<OriginPlan>(planned));

    std::string token = server::newFileToken();
    if (token.empty())
        return failure(FailureKind::Other, "no secure random numbers for the stream's address");
    const std::string name = request.channelName.empty() ? "live" : request.channelName;
    RelayStarted started;
    started.url = "http://" + request.host + ":" + std::to_string(request.port) + "/" + token +
                  "/" + percentEncodeName(name) + ".ts";
    started.mimeType = plan.mimeType;
    started.variant = plan.variant;

    auto relay = std::make_shared<Relay>(session, request, std::move(plan), token,
                                         std::move(events), settings);
    std::lock_guard<std::mutex> lock(registryMutex);
    endWhere([&](const Entry& e) { return e.relay->over() || e.relay->deviceKey() == request.deviceKey; });
    while (registry().size() >= std::max<std::size_t>(settings.mostRelays, 1)) {
        const Relay* oldest = registry().front().relay.get();
        endWhere([&](const Entry& e) { return e.relay.get() == oldest; });
    }
    session.addRoute(token, relay);
    Entry entry{relay, {}};
    try {
        entry.thread = std::thread([relay] { relay->run(); });
    } catch (const std::system_error&) {
        session.removeRoute(token);
        return failure(FailureKind::Other, "no thread for the relay");
    }
    registry().push_back(std::move(entry));
    return started;
}

void endRelayFor(std::string_view deviceKey) {
    std::lock_guard<std::mutex> lock(registryMutex);
    endWhere([&](const Entry& e) { return e.relay->deviceKey() == deviceKey; });
}

void endAllRelays() {
    std::lock_guard<std::mutex> lock(registryMutex);
    endWhere([](const Entry&) { return true; });
}

std::size_t runningRelays() {
    std::lock_guard<std::mutex> lock(registryMutex);
    return static_cast<std::size_t>(std::count_if(registry().begin(), registry().end(),
                                                  [](const Entry& e) { return !e.relay->over(); }));
}

void waitForEndedRelays() {
    std::vector<Entry> ended;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        endWhere([](const Entry& e) { return e.relay->over(); });
        ended.swap(endedEntries());
    }
    for (Entry& e : ended) join(e.thread);
}

bool originIsHls(const std::string& url) {
    const std::string_view path = urlPath(url);
    if (endsWithIgnoringCase(path, ".m3u8") || endsWithIgnoringCase(path, ".m3u")) return true;
    if (!isHttpUrl(url)) return false;
    platform::FetchOptions o;
    o.connectTimeoutMs = 3000;
    o.totalTimeoutMs = 4000;
    o.maxBodyBytes = 64 * 1024;
    o.keepPrefix = true;
    const platform::FetchResult r = platform::httpFetch(url, o);
    if (!r.ok()) return false;
    std::string_view type = r.contentType;
    type = trimBlanks(type.substr(0, type.find(';')));
    for (std::string_view hls : {"application/vnd.apple.mpegurl", "application/x-mpegurl",
                                 "audio/mpegurl", "audio/x-mpegurl"})
        if (equalsIgnoringCase(type, hls)) return true;
    return looksLikeHls(r.body);
}

}  // namespace relay
