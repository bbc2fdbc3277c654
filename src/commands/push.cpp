/*
 * Builds push items from the address edit, the channel table or local files, sends them directly
 * or through a relay, and reports each push on the status line. preparePush reads the window into
 * a PreparedPush and registers local files with the MediaSession. startPreparedPush runs the push
 * on a WorkerGroup: there the subtitle is attached, runPreparedPush calls sendRoutedPush and then
 * hands the device to the PlaybackController. sendRoutedPush asks routeOf whether to relay, starts
 * the relay or ends the previous one, and sends by device kind through the PushDispatch callbacks.
 * The global push counter and a shared RelayWatch keep an older push's relay events off the status
 * line and keep a relay failure from being covered.
 */
#include "commands/push.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "commands/local_media.h"
#include "commands/media_queue.h"
#include "commands/playback.h"
#include "commands/remembered_devices.h"
#include "common/strings.h"
#include "common/texts.h"
#include "common/texts_media.h"
#include "common/utf.h"
#include "common/worker_group.h"
#include "platform/codepage.h"
#include "push/control_exchange.h"
#include "push/push.h"
#include "server/file_token.h"
#include "server/local_address.h"
#include "server/media_http.h"
#include "server/media_session.h"
#include "server/subtitle_file.h"
#include "ui/device_line.h"

namespace {

// The unreserved characters of RFC 3986: letters, digits and "-._~".
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The text cut to fit capacity (terminator included), never inside a two-byte character.
std::string cut(std::string text, std::size_t capacity) {
    // The capacity counts a terminator, so at most capacity - 1 bytes stay. A capacity of 10 cuts
    // a 12-byte text to 9 bytes or fewer, never splitting a double-byte character.
    if (text.size() > capacity - 1) {
        text.resize(codepage::characterPrefix(text, capacity - 1, codepage::CodePage::Ansi));
    }
    return text;
}

void refuse(ui::Ui& ui, const char* text) {
    ui.messageBox({text, std::string(texts::kCaptionError), ui::Owner::MainWindow});
}

// Each byte that keep() refuses becomes %XX.
template <typename Keep>
std::string percentEncode(std::string_view bytes, Keep keep) {
    // Each refused byte becomes three characters in upper-case hex: a space gives "%20" and the
    // byte 0xE4 gives "%E4".
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Converts through UTF-16: first from the ANSI code page, then to UTF-8.
std::string ansiToUtf8(std::string_view ansi) {
    return codepage::fromUtf16(codepage::toUtf16(ansi, codepage::CodePage::Ansi),
                               codepage::CodePage::Utf8);
}

}  // namespace

std::string percentEncodeSegment(std::string_view bytes) {
    return percentEncode(bytes, unreserved);
}

// Keeps all ASCII, including '/', ':' and '?', so the URL's structure survives; only bytes of 0x80
// and above are escaped.
std::string percentEncodeNonAscii(std::string_view utf8) {
    return percentEncode(utf8, [](unsigned char c) { return c < 0x80; });
}

// A pure-ASCII URL goes out byte for byte. Any other URL is converted from ANSI to UTF-8, and only
// its non-ASCII bytes are escaped.
std::string receiverUrl(std::string_view ansiUrl) {
    if (std::all_of(ansiUrl.begin(), ansiUrl.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(ansiUrl);
    }
    return percentEncodeNonAscii(ansiToUtf8(ansiUrl));
}

std::string localFileUrl(std::string_view host, int port, std::string_view token,
                         std::string_view ansiFileName) {
    return localFileUrlUtf8(host, port, token, ansiToUtf8(ansiFileName));
}

std::string localFileUrlUtf8(std::string_view host, int port, std::string_view token,
                             std::string_view utf8FileName) {
    return "http://" + std::string(host) + ":" + std::to_string(port) + "/" + std::string(token) +
           "/" + percentEncodeSegment(utf8FileName);
}

// A blank or whitespace-only name leaves the title that urlItem gave.
PushItem channelRowItem(std::string_view url, std::string_view utf8Name) {
    PushItem item = urlItem(url);
    const std::string name(utf8Name);
    if (!trimWhitespace(name).empty()) item.title = name;
    return item;
}

PushItem localFileItem(std::string url, std::string_view ansiFileName) {
    return localFileItemUtf8(std::move(url), ansiToUtf8(ansiFileName));
}

// The media type comes from the file name alone.
PushItem localFileItemUtf8(std::string url, std::string_view utf8FileName) {
    PushItem item;
    item.url = std::move(url);
    item.title = std::string(utf8FileName);
    item.type = server::mediaTypeForFile(utf8FileName);
    return item;
}

PushDispatch networkPushDispatch() {
    PushDispatch d;
    d.renderer = [](ui::Ui& ui, const DeviceRecord& r, const PushItem& item) {
        return pushToRenderer(ui, r, item);
    };
    d.whisperplay = [](ui::Ui& ui, const DeviceRecord& r, std::string_view url) {
        return pushToWhisperplay(ui, r, url);
    };
    // An empty answer from localAddressFacing becomes nullopt, so callers fall back to the
    // configured address.
    d.routeAddress = [](std::string_view ip) -> std::optional<std::string> {
        std::string facing = server::localAddressFacing(ip, "");
        if (facing.empty()) return std::nullopt;
        return facing;
    };
    return d;
}

PushDispatch programPushDispatch() {
    PushDispatch d = networkPushDispatch();
    d.relay = programRelayDispatch();
    d.hlsSink = [](DeviceRecord& record) { return learnHlsSink(record); };
    return d;
}

// A choice of 1 maps to Always and 2 to Never; 0 and any other value map to Auto.
RelayMode relayModeOfChoice(int choice) {
    switch (choice) {
        case 1:
            return RelayMode::Always;
        case 2:
            return RelayMode::Never;
        default:
            return RelayMode::Auto;
    }
}

void pushToSelectedDevice(ui::Ui& ui) {
    // Never destroyed: a push may still be under way when the program ends.
    static WorkerGroup* const pushWorkers = new WorkerGroup(WorkerGroup::Mode::Detached);
    MediaQueue& queue = programQueue(ui);
    // Any push ends the queue that played; several local files start one.
    queue.stopByUser();
    // A true result means the queue took this push (even if its worker did not start), so no
    // single push follows.
    if (startQueuePush(ui, queue, *pushWorkers)) return;
    // A device pushed to successfully is remembered, and as the one used last.
    PushDispatch dispatch = programPushDispatch();
    // Each wrapper captures the plain sender by value and remembers the device only for a result
    // of 0.
    dispatch.renderer = [send = dispatch.renderer](ui::Ui& u, const DeviceRecord& r, const PushItem& item) {
        const int result = send(u, r, item);
        if (result == 0) devicePushedTo(r);
        return result;
    };
    dispatch.whisperplay = [send = dispatch.whisperplay](ui::Ui& u, const DeviceRecord& r, std::string_view url) {
        const int result = send(u, r, url);
        if (result == 0) devicePushedTo(r);
        return result;
    };
    startPush(ui, mediaSession, localAddress, dispatch, *pushWorkers, &programPlayback(ui));
}

namespace {

// Counts pushes: a relay's events reach the status line only while its push is the last one,
// so a relay that was ended or replaced does not talk over what came after it.
std::atomic<std::uint64_t> pushesStarted{0};

// What a push's relay has told, shared by its events and the push: a relay may fail while
// the renderer is still being given its stream, and the push's own words must not then
// cover the failure.
struct RelayWatch {
    std::mutex mutex;
    std::u16string failedLine;  // empty: not failed
    PlaybackController* playback = nullptr;  // set once the playback page follows the push
};

// ui is captured by reference and must outlive the relay. watch is shared, so it lives on after
// the push returns. Ended changes nothing.
relay::RelayEvents statusLineEvents(ui::Ui& ui, std::uint64_t push,
                                    std::shared_ptr<RelayWatch> watch) {
    return [&ui, push, watch](const relay::RelayEvent& event) {
        // The events of any push other than the latest are ignored.
        if (pushesStarted.load() != push) return;
        switch (event.kind) {
            case relay::RelayEvent::Kind::Playing:
                ui.setStatusText(relayingStatusLine(event.channelName, event.variant));
                break;
            case relay::RelayEvent::Kind::Failed: {
                const std::u16string line = relayFailedStatusLine(failureOf(event));
                {
                    // Kept before it is told: a push that looks after telling its own words
                    // then finds it, and one that looked before is told over.
                    std::lock_guard<std::mutex> lock(watch->mutex);
                    // The failure is recorded and passed on under the same lock that
                    // runPreparedPush uses when it sets watch->playback, so the controller gets it
                    // exactly once, by one path or the other.
                    watch->failedLine = line;
                    if (watch->playback) watch->playback->relayFailed(line);
                }
                ui.setStatusText(line);
                break;
            }
            case relay::RelayEvent::Kind::Ended:
                break;
        }
    };
}

}  // namespace

void runPreparedPush(ui::Ui& ui, const PreparedPush& push, const PushDispatch& dispatch,
                     PlaybackController* playback) {
    const std::u16string name = ui::shownDeviceName(push.record->snapshot());
    // The number is taken before the send, so events raised during the send already compare
    // against it.
    const std::uint64_t number = ++pushesStarted;
    auto watch = std::make_shared<RelayWatch>();
    const PushOutcome outcome =
        sendRoutedPush(ui, push, dispatch, statusLineEvents(ui, number, watch));
    std::u16string relayLine;
    if (outcome.relayFailure) {
        ui.setStatusText(relayFailedStatusLine(*outcome.relayFailure));
    } else if (outcome.relayed && outcome.result == 0) {
        relayLine = relayingStatusLine(push.item.title, outcome.variant);
        ui.setStatusText(relayLine);
    } else {
        // A result of 0 means pushed, a negative result means unreachable, and a positive one
        // means failed.
        const PushStage stage = outcome.result == 0  ? PushStage::Pushed
                                : outcome.result < 0 ? PushStage::Unreachable
                                                     : PushStage::Failed;
        // push.note is the subtitle remark added by attachPreparedSubtitle, in UTF-16.
        ui.setStatusText(pushStatusLine(stage, name) + push.note);
    }
    // follow() clears any relay failure in the controller, which is why watch->playback is set
    // only after this call.
    if (outcome.result == 0 && playback)
        playback->follow(push.record, push.item.title, std::move(relayLine));
    // A push that was not relayed has no relay events to reconcile.
    if (!outcome.relayed) return;
    std::u16string failed;
    {
        std::lock_guard<std::mutex> lock(watch->mutex);
        failed = watch->failedLine;
        if (outcome.result == 0) watch->playback = playback;
        if (!failed.empty() && outcome.result == 0 && playback) playback->relayFailed(failed);
    }
    // The relay failed while the renderer was being given it: that is the news.
    if (!failed.empty() && pushesStarted.load() == number) ui.setStatusText(failed);
}

bool startPreparedPush(ui::Ui& ui, PreparedPush push, const PushDispatch& dispatch,
                       WorkerGroup& group, PlaybackController* playback, MediaSession* session) {
    const std::u16string name = ui::shownDeviceName(push.record->snapshot());
    // The push button stays disabled until the worker finishes or fails to start.
    ui.enablePush(false);
    ui.setStatusText(pushStatusLine(PushStage::Pushing, name));
    // The push is moved into the task; ui is captured by reference and must outlive it. The
    // subtitle is read on the worker, not on the window thread.
    const bool started = group.start([&ui, push = std::move(push), dispatch, playback, session]() mutable {
        if (session) attachPreparedSubtitle(push, *session);
        runPreparedPush(ui, push, dispatch, playback);
        ui.enablePush(true);
    });
    // A group that refuses the task leaves a Failed line and turns the button back on.
    if (!started) {
        ui.setStatusText(pushStatusLine(PushStage::Failed, name));
        ui.enablePush(true);
    }
    return started;
}

void startPush(ui::Ui& ui, MediaSession& session, std::string_view fallbackAddress,
               const PushDispatch& dispatch, WorkerGroup& group, PlaybackController* playback) {
    std::optional<PreparedPush> push = preparePush(ui, session, fallbackAddress, dispatch);
    if (!push) return;
    startPreparedPush(ui, std::move(*push), dispatch, group, playback, &session);
}

bool startQueuePush(ui::Ui& ui, MediaQueue& queue, WorkerGroup& group) {
    // Only local-file mode (address shown but disabled) with two or more files and an attached
    // record makes a queue; in any other case the caller does a normal push.
    if (!ui.addressVisible() || ui.addressEnabled()) return false;
    const ui::LocalSelection selection = shownLocalSelection(ui);
    if (selection.paths.size() < 2) return false;
    const int line = ui.deviceSelection();
    RecordRef record = line < 0 ? RecordRef() : ui.deviceRecord(line);
    // A receiver tells nothing of its playback: it gets the first file, and 上一个 / 下一个
    // step through the rest; a renderer plays them on by itself.
    if (!record) return false;
    ui.enablePush(false);
    const bool started = group.start([&ui, &queue, record, selection] {
        queue.start(record, selection);
        ui.enablePush(true);
    });
    // The result is true even when the worker did not start, so the caller still does not fall
    // back to a single push.
    if (!started) ui.enablePush(true);
    return true;
}

// Runs the whole push on the caller's thread, and no playback controller follows it.
void pushToSelectedDevice(ui::Ui& ui, MediaSession& session, std::string_view fallbackAddress,
                          const PushDispatch& dispatch) {
    if (std::optional<PreparedPush> push = preparePush(ui, session, fallbackAddress, dispatch)) {
        attachPreparedSubtitle(*push, session);
        sendPush(ui, *push, dispatch);
    }
}

// Three sources, by the address edit's state: enabled means a typed URL, shown but disabled means
// local files, hidden means the selected channel row. A refusal shows a message box, but a line
// whose record is not attached returns nothing silently.
std::optional<PreparedPush> preparePush(ui::Ui& ui, MediaSession& session,
                                        std::string_view fallbackAddress,
                                        const PushDispatch& dispatch) {
    const auto refused = [&ui](const char* text) -> std::optional<PreparedPush> {
        refuse(ui, text);
        return std::nullopt;
    };
    if (ui.deviceCount() <= 0) return refused(texts::kListEmpty);
    const int line = ui.deviceSelection();
    if (line < 0) return refused(texts::kNoTarget);
    // A line whose record is not attached yet is not usable.
    RecordRef record = ui.deviceRecord(line);
    if (!record) return std::nullopt;

    PushItem item;
    if (ui.addressVisible() && ui.addressEnabled()) {
        // The typed URL is cut to PUSH_URL_CAPACITY in ANSI before receiverUrl turns it into
        // UTF-8.
        item = urlItem(receiverUrl(cut(ui.addressText(), PUSH_URL_CAPACITY)));
    } else if (ui.addressVisible()) {
        // Local-file mode: the chosen files, by their Unicode paths; a path only in the edit
        // (typed there before it was disabled) is read in the ANSI code page.
        const ui::LocalSelection selection = shownLocalSelection(ui);
        // The first chosen file leads; the other files of the selection are used only for its
        // subtitle.
        const std::string path = selection.paths.empty()
                                     ? ansiToUtf8(cut(ui.addressText(), PUSH_URL_CAPACITY))
                                     : selection.paths.front();
        std::optional<PreparedPush> prepared =
            prepareLocalFile(std::move(record), path, selection, session, fallbackAddress, dispatch);
        // Both a path that is too long and a URL over its bound arrive here as the same refusal.
        if (!prepared) return refused(texts::kLocalPathTooLong);
        return prepared;
    } else {
        const int row = ui.firstSelectedChannel();
        if (row < 0) return refused(texts::kNoAddress);
        // Column 1 holds the URL and column 0 the name; the URL is cut as UTF-8 before its
        // non-ASCII bytes are escaped.
        const std::string url(cutUtf8(ui.channelCell(row, 1), PUSH_URL_CAPACITY - 1));
        item = channelRowItem(percentEncodeNonAscii(url), ui.channelCell(row, 0));
    }
    PreparedPush prepared{std::move(record), std::move(item)};
    prepared.localFile = ui.addressVisible() && !ui.addressEnabled();
    // serverHost is used by a relay when routeAddress finds no address facing the device.
    prepared.serverHost = std::string(fallbackAddress);
    prepared.relayMode = relayModeOfChoice(ui.relayChoice());
    return prepared;
}

PushItem relayedItem(const relay::RelayStarted& started, const std::string& title) {
    PushItem item;
    item.url = started.url;
    item.title = title;
    // The type outlives this call: one of the two texts the relay serves.
    item.type.mime = started.mimeType == "video/mp4" ? std::string_view("video/mp4")
                                                     : std::string_view("video/mp2t");
    item.type.kind = MediaKind::Video;
    item.type.live = true;
    return item;
}

namespace {

PushRoute routeOf(const PreparedPush& push, const PushDispatch& dispatch, std::string_view url) {
    const std::int32_t kind = push.record->kind();
    // Local files, and dispatches without a relay starter, are sent as they are.
    if (push.localFile || !dispatch.relay.start) return PushRoute::AsIs;
    // Never and receivers need no question to anyone.
    if (kind != DEVICE_KIND_AVTRANSPORT || push.relayMode == RelayMode::Never)
        return PushRoute::AsIs;
    HlsSink sink = HlsSink::Unknown;
    if (push.relayMode == RelayMode::Auto)
        sink = dispatch.hlsSink ? dispatch.hlsSink(*push.record) : push.record->hlsSink();
    PushRoute route = choosePushRoute(push.relayMode, kind, sink, url);
    // When the route depends on the origin, the choice is made again with the answer on whether
    // the origin is HLS. A missing originIsHls counts as not HLS.
    if (route == PushRoute::AskOrigin) {
        const bool hls = dispatch.relay.originIsHls && dispatch.relay.originIsHls(std::string(url));
        route = choosePushRoute(push.relayMode, kind, sink, url, hls);
    }
    return route;
}

}  // namespace

// A relay that fails to start returns at once, so the renderer is never given anything for it.
PushOutcome sendRoutedPush(ui::Ui& ui, const PreparedPush& push, const PushDispatch& dispatch,
                           relay::RelayEvents events) {
    PushOutcome outcome;
    const std::string url(trimWhitespace(push.item.url));
    const PushRoute route = routeOf(push, dispatch, url);
    PushItem item = push.item;
    if (route == PushRoute::Relay) {
        relay::RelayRequest request;
        request.playlistUrl = url;
        request.channelName = push.item.title;
        request.deviceKey = relayDeviceKey(*push.record);
        std::optional<std::string> host;
        if (dispatch.routeAddress) host = dispatch.routeAddress(push.record->ipAddress());
        // The relay URL must be reachable from the device, so the address facing the device is
        // preferred to the configured one.
        request.host = host ? *host : push.serverHost;
        request.port = server::MEDIA_SERVER_PORT;
        auto started = dispatch.relay.start(request, std::move(events));
        if (const relay::RelayFailure* why = std::get_if<relay::RelayFailure>(&started)) {
            outcome.relayFailure = *why;
            return outcome;
        }
        const auto& relayed = std::get<relay::RelayStarted>(started);
        item = relayedItem(relayed, push.item.title);
        outcome.relayed = true;
        outcome.variant = relayed.variant;
    } else {
        // Something else for this device: the channel it was relayed stops.
        endRelayOf(dispatch.relay, push.record);
    }
    switch (push.record->kind()) {
        case DEVICE_KIND_AVTRANSPORT:
            // A missing callback, like an unknown device kind below, gives result 1, which is
            // reported as a failed push.
            outcome.result = dispatch.renderer ? dispatch.renderer(ui, *push.record, item) : 1;
            break;
        case DEVICE_KIND_WHISPERPLAY:
            outcome.result =
                dispatch.whisperplay ? dispatch.whisperplay(ui, *push.record, item.url) : 1;
            break;
        default:
            outcome.result = 1;
            break;
    }
    // A relay nobody plays would only fetch the channel for nothing.
    if (outcome.relayed && outcome.result != 0) endRelayOf(dispatch.relay, push.record);
    return outcome;
}

std::optional<PreparedPush> prepareLocalFile(RecordRef record, const std::string& path,
                                             const ui::LocalSelection& selection,
                                             MediaSession& session,
                                             std::string_view fallbackAddress,
                                             const PushDispatch& dispatch, bool asNext) {
    // The server opens the path it is given; a path it would have to cut is refused.
    if (path.size() >= MEDIA_FILE_PATH_CAPACITY) return std::nullopt;
    // The name is the part of the path after its last directory, in UTF-8.
    const std::string name = path.substr(server::utf8FileNameOffset(path));
    // The receiver must reach the server: take the address on the route to it.
    std::optional<std::string> host;
    if (dispatch.routeAddress) host = dispatch.routeAddress(record->ipAddress());
    // Every call makes a fresh token, so each push gets its own URL.
    const std::string token = server::newFileToken();
    PushItem item = localFileItemUtf8(localFileUrlUtf8(host ? *host : std::string(fallbackAddress),
                                                       server::MEDIA_SERVER_PORT, token, name),
                                      name);
    // The URL's length plus a terminator is checked before the session is touched, so a refused
    // file leaves the session's current file in place.
    if (item.url.size() + 1 > LOCAL_FILE_URL_BOUND) return std::nullopt;
    // asNext registers the file as the one after the current file instead of replacing it.
    if (asNext) {
        session.setNextFile(path, token);
    } else {
        session.setFile(path, token);
    }
    PreparedPush prepared{std::move(record), std::move(item)};
    // A local file is served by this machine as it is: never relayed.
    prepared.localFile = true;
    prepared.serverHost = std::string(fallbackAddress);
    // Only the subtitle's inputs are kept; the file itself is read later, on the worker.
    prepared.subtitle = PreparedPush::Subtitle{token, path, selection};
    return prepared;
}

void attachPreparedSubtitle(PreparedPush& push, MediaSession& session) {
    if (!push.subtitle) return;
    // The subtitle is moved out and reset, so a second call does nothing.
    const PreparedPush::Subtitle s = std::move(*push.subtitle);
    push.subtitle.reset();
    std::string words =
        subtitleOutcomeWords(attachSubtitle(push.item, session, s.token, s.videoPath, s.selection));
    // A Whisperplay receiver gets no subtitle URL, and its note then replaces any remark about the
    // subtitle.
    if (!push.item.subtitleUrl.empty() && push.record->kind() == DEVICE_KIND_WHISPERPLAY) {
        push.item.subtitleUrl.clear();
        words = texts::kReceiverNoSubtitle;
    }
    if (!words.empty()) push.note = codepage::toUtf16(words, codepage::CodePage::Gbk);
}

SubtitleOutcome attachSubtitle(PushItem& item, MediaSession& session, std::string_view token,
                               const std::string& videoPath, const ui::LocalSelection& selection) {
    SubtitleOutcome outcome;
    // Cleared first, so every early return leaves the item without a subtitle.
    item.subtitleUrl.clear();
    std::optional<std::string> source;
    switch (selection.subtitle) {
        case ui::LocalSelection::Subtitle::None:
            return outcome;
        case ui::LocalSelection::Subtitle::Chosen:
            source = selection.subtitlePath;
            break;
        case ui::LocalSelection::Subtitle::Beside:
            // Music and pictures have no subtitle beside them to look for.
            if (item.type.kind != MediaKind::Video && item.type.kind != MediaKind::Unknown)
                return outcome;
            source = subtitle::findSubtitleBeside(videoPath);
            break;
    }
    if (!source) return outcome;
    const subtitle::Loaded loaded = subtitle::loadSubtitleFile(*source);
    if (loaded.status != subtitle::LoadStatus::Ok) {
        // unreadable is set only when the file would not open; every other load failure carries
        // its refusal instead.
        outcome.unreadable = loaded.status == subtitle::LoadStatus::OpenFailed;
        outcome.refusal = loaded.converted.refusal;
        return outcome;
    }
    // Beside the file's URL: its last segment, the name, with .srt in place of its extension.
    const std::size_t slash = item.url.rfind('/');
    const std::string name = videoPath.substr(server::utf8FileNameOffset(videoPath));
    // The URL keeps everything up to and including the last '/', so host, port and token match the
    // video's URL; only the last segment is replaced with the encoded subtitle name.
    std::string url = item.url.substr(0, slash + 1) +
                      percentEncodeSegment(subtitle::servedSubtitleName(name));
    // The session serves the converted SRT text at that URL under the video's token.
    session.setSubtitle(token, loaded.converted.srt, url);
    item.subtitleUrl = std::move(url);
    outcome.attached = true;
    return outcome;
}

std::string subtitleOutcomeWords(const SubtitleOutcome& outcome) {
    // An unreadable file wins over a refusal; no refusal gives empty words, and therefore no note.
    if (outcome.unreadable) return texts::kSubtitleUnreadable;
    if (outcome.refusal == subtitle::Refusal::None) return {};
    return subtitleRefusalWords(outcome.refusal);
}

int sendPush(ui::Ui& ui, const PreparedPush& push, const PushDispatch& dispatch) {
    // Only the renderer's result is returned; the relay details of the outcome are dropped.
    return sendRoutedPush(ui, push, dispatch).result;
}
