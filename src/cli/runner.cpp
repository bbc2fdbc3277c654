/*
 * Carries out a parsed korv command line. runKorv parses the arguments and run dispatches on the
 * verb. Each command that names a device first resolves it to a Target, through a search, a
 * description URL or the remembered devices. Control verbs build a RendererControl from the
 * target's record snapshot and turn each ControlResult into an exit status through report. play
 * serves a local file or a relayed HLS stream from a MediaServer reading a MediaSession, pushes
 * the URL, then polls the renderer every second until playback ends, the renderer goes silent, or
 * Ctrl-C; each such path stops its server before returning.
 */
#include "cli/runner.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "channels/channel_list.h"
#include "channels/playlist.h"
#include "cli/arguments.h"
#include "cli/console.h"
#include "cli/device_match.h"
#include "cli/output.h"
#include "commands/media_queue.h"
#include "commands/push.h"
#include "commands/relay.h"
#include "commands/search.h"
#include "common/deadline.h"
#include "cli/devices.h"
#include "discovery/description_worker.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/files.h"
#include "push/control_exchange.h"
#include "push/push.h"
#include "push/renderer_control.h"
#include "push/soap_answer.h"
#include "relay/relay.h"
#include "relay/relay_service.h"
#include "server/file_token.h"
#include "server/local_address.h"
#include "server/media_http.h"
#include "server/media_server.h"
#include "ui/memory_ui.h"

namespace cli {
namespace {

// How often a watched renderer is asked for its state.
constexpr int kPollIntervalMs = 1000;
// A renderer playing a served file that has not answered for this long is taken as gone.
constexpr int kSilenceLimitMs = 15000;

// Exit's enumerators are the process exit statuses, so this cast is the status main returns.
int exitWith(Exit e) {
    return static_cast<int>(e);
}

// Adds the newline so each call is exactly one output line, as the one-object-per-line JSON output
// needs.
void say(std::string_view line) {
    writeOut(std::string(line) + "\n");
}

// Writes the message to stderr with the korv prefix and hands back e, so callers can return
// complain(...) in one statement.
Exit complain(std::string_view text, Exit e) {
    writeErr("korv: " + std::string(text) + "\n");
    return e;
}

// Texts the core writes for message boxes are in the ANSI code page.
std::string fromAnsi(std::string_view text) {
    // Round-trips through UTF-16, ANSI code page in and UTF-8 out, so texts the core wrote for
    // message boxes join korv's UTF-8 output.
    return codepage::fromUtf16(codepage::toUtf16(text, codepage::CodePage::Ansi),
                               codepage::CodePage::Utf8);
}

// The device a command is about.
struct Target {
    // The record the control and push calls work on; RendererControl takes a snapshot of it.
    RecordRef record;
    // The printable copy of the device (kind, name, address, control URL) used for matching and
    // output.
    DeviceEntry entry;

    std::string label() const {
        return entry.name.empty() ? entry.address : entry.name + " (" + entry.address + ")";
    }
};

// Parallel vectors: entries[i] describes records[i], so matchDevice's indexes into entries pick
// the record at the same index.
struct SearchResult {
    std::vector<RecordRef> records;
    std::vector<DeviceEntry> entries;
};

// The devices listed so far, each with its entry.
SearchResult listed(ui::MemoryUi& ui) {
    SearchResult found;
    // Null records are skipped so the two vectors stay aligned. Each record's entry is taken from
    // a snapshot before the record is moved out of the returned list.
    for (RecordRef& record : ui.deviceRecords()) {
        if (!record) continue;
        found.entries.push_back(deviceEntry(record->snapshot()));
        found.records.push_back(std::move(record));
    }
    return found;
}

// The devices that answer a search of waitSeconds, each with its description read. An
// address with a port names one device at most: the search ends as soon as it has answered
// (its description is still read whole).
SearchResult search(int waitSeconds, const DeviceQuery* query = nullptr) {
    ui::MemoryUi ui;
    {
        WorkerGroup group;
        DiscoveryOptions options;
        // The SSDP search, listen and mDNS windows all get the same length: --wait 5 gives 5000 ms
        // each.
        options.searchWindowMs = options.listenWindowMs = options.mdnsWindowMs = waitSeconds * 1000;
        // Only an address with a port names one device, so only such a query may end the search
        // early; a name or a bare IP could match devices that answer later.
        if (query && query->kind == DeviceQuery::Kind::Address && query->port != 0)
            options.enough = [&ui, query] { return matchDevice(listed(ui).entries, *query).found(); };
        startDiscovery(ui, group, options);
        // Joining before the block closes keeps workers from touching ui afterwards, so listed
        // reads a finished list.
        group.joinAll();
    }
    return listed(ui);
}

// A renderer known by its description's URL, described as a search would have described it.
Exit describe(const DeviceQuery& query, Target* target) {
    // A record built by hand in place of a search hit: the URL's host, port and path are what the
    // renderer description worker reads.
    RecordRef record = RecordRef::adopt(DeviceRecord::create());
    record->setKind(DEVICE_KIND_AVTRANSPORT);
    record->setHostPort(query.hostPort);
    record->setDescriptionPath(query.path);
    ui::MemoryUi ui;
    // Runs the description worker on this thread; it fills in the control path and the name it
    // reads.
    describeRendererWorker(record, ui, DiscoveryOptions{});
    // Neither a control path nor a name means nothing usable was read; either one alone is
    // accepted.
    if (record->controlPath().empty() && record->friendlyName().empty())
        return complain("no renderer description could be read from " + query.text, Exit::Network);
    target->entry = deviceEntry(record->snapshot());
    target->record = std::move(record);
    return Exit::Done;
}

Exit resolve(const Invocation& inv, Target* target) {
    // Sorts the DEVICE argument into a name, an address, a description URL, or Invalid for text
    // that is not a well-formed description URL.
    const DeviceQuery query = readDeviceQuery(argumentText(inv.device));
    switch (query.kind) {
        case DeviceQuery::Kind::Invalid:
            return complain("'" + query.text + "' is no description URL (http://IP:PORT/PATH)",
                            Exit::Usage);
        case DeviceQuery::Kind::DescriptionUrl:
            // A description URL skips both the search and the remembered devices.
            return describe(query, target);
        case DeviceQuery::Kind::Name:
        case DeviceQuery::Kind::Address:
            break;
    }
    // The query goes along so that an IP:PORT search can stop as soon as that device answers.
    SearchResult found = search(inv.waitSeconds, &query);
    const DeviceMatch match = matchDevice(found.entries, query);
    // The remembered devices are consulted only when the search matched nothing; several matches
    // are reported as they are.
    if (match.matches.empty()) {
        // Not found by the search (multicast blocked): a remembered device of that name.
        if (RecordRef record = rememberedRecordFor(query)) {
            target->entry = deviceEntry(record->snapshot());
            target->record = std::move(record);
            return Exit::Done;
        }
    }
    // found() is the single-match case; zero or several matches end here with matchProblem's text
    // and NoDevice.
    if (!match.found()) {
        writeErr("korv: " + matchProblem(found.entries, query, match));
        return Exit::NoDevice;
    }
    // matches holds indexes into entries, which records shares.
    target->record = found.records[match.matches[0]];
    target->entry = found.entries[match.matches[0]];
    return Exit::Done;
}

// A control request's result as korv reports it.
Exit report(const ControlResult& result, std::string_view action) {
    // A refusal by the device gives Refused; any other kind of failure gives Network.
    if (result.ok()) return Exit::Done;
    const std::string text = fromAnsi(describeControlFailure(action, *result.failure));
    return complain(text, result.failure->kind == ControlFailure::Kind::Refused ? Exit::Refused
                                                                                 : Exit::Network);
}

// The title the renderer was given with its media (the DIDL-Lite metadata of the current
// URI); empty when it keeps none.
std::string mediaTitle(const DeviceFields& fields) {
    // A separate GetMediaInfo request on the polling timeouts, sent on each call; runStatus makes
    // one per poll.
    const ControlResult media = runControlAction(fields, RendererService::AVTransport, "GetMediaInfo",
                                                 {{"InstanceID", "0"}}, pollTimeouts());
    // A failed request or missing metadata gives an empty title, so viewOf falls back to the track
    // URL.
    if (!media.ok()) return {};
    const std::optional<std::string> metadata = findElementText(media.body, "CurrentURIMetaData");
    if (!metadata) return {};
    // The title element is looked up inside the metadata text taken out of the reply.
    return findElementText(*metadata, "title").value_or("");
}

// The status as shown; title, when known, is what the media was pushed with, and otherwise
// the track URL's last segment stands for it.
StatusView viewOf(const PlaybackStatus& status, std::string title = {}) {
    StatusView view;
    view.state = status.transport.state;
    view.title = std::move(title);
    // Fallback title: the last segment of the track URI as urlItem names it, used only when no
    // title was passed.
    if (view.title.empty() && !status.position.trackUri.empty())
        view.title = urlItem(status.position.trackUri).title;
    // Position and duration stay optional, so unknown values print as -:--:-- or null.
    view.position = status.position.positionSeconds;
    view.duration = status.position.durationSeconds;
    view.volume = status.volume;
    view.mute = status.mute;
    return view;
}

// Sleeps in slices of at most 100 ms, so Ctrl-C is noticed within about a tenth of a second: a
// 1000 ms wait is ten slices. Returns false when interrupted, whether before or during the wait.
bool sleepUnlessInterrupted(int ms) {
    const Deadline deadline = Deadline::in(ms);
    while (!interrupted() && deadline.msLeft() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(deadline.msLeft(), 100)));
    return !interrupted();
}

// Shows playback as it goes: a live line on a terminal, otherwise a line per change.
class StatusPrinter {
  public:
    // JSON output is never drawn live: objects always go one per line, terminal or not.
    StatusPrinter(bool json, bool live) : json_(json), live_(live && !json) {}
    // Terminates an open live line so whatever is printed next starts on a fresh line.
    ~StatusPrinter() { finish(); }

    void show(const StatusView& view, bool withBar) {
        const std::string line =
            json_ ? statusJson(view) : (withBar ? progressLine(view) : statusHuman(view));
        if (live_) {
            // Blanks over what a longer line before left; the live line is ASCII throughout.
            std::string text = "\r" + line;
            // A 40-column line redrawn by a 35-column one gets 5 trailing spaces after the
            // carriage return, clearing the old tail.
            if (line.size() < drawnWidth_) text.append(drawnWidth_ - line.size(), ' ');
            writeOut(text);
            // Counted in bytes; this equals screen columns only because the live line is ASCII.
            drawnWidth_ = line.size();
            drawn_ = true;
        } else if (line != last_) {
            say(line);
        }
        // Updated in both modes; only the line-per-change mode reads it.
        last_ = line;
    }
    void showProblem(std::string_view text) {
        // Closes the live line first so the error does not land in the middle of it.
        finish();
        writeErr("korv: " + std::string(text) + "\n");
    }
    void finish() {
        // drawn_ marks an unterminated live line. Clearing it lets finish run again, for example
        // from the destructor after an explicit call, without printing a blank line.
        if (drawn_) writeOut("\n");
        drawn_ = false;
    }

  private:
    bool json_;
    bool live_;
    bool drawn_ = false;
    // Byte width of the last live line, used to blank its tail on the next redraw.
    std::size_t drawnWidth_ = 0;
    std::string last_;
};

// A step of play: a line for people, an object for scripts.
void tellStep(const Invocation& inv, std::string_view event, const std::string& url,
              const Target& target, const std::string& line) {
    // With --json the human line is dropped and the event object is printed instead.
    say(inv.json ? playEventJson(event, url, target.entry) : line);
}

bool isRenderer(const Target& target) {
    // Callers treat any kind other than an AVTransport renderer as a Whisperplay receiver.
    return target.entry.kind == DEVICE_KIND_AVTRANSPORT;
}

// The subtitle --subtitles asks for: none, a file, or the one beside the video.
ui::LocalSelection subtitleChoice(const Invocation& inv, const std::string& video) {
    // paths holds just the one video. Without --subtitles the subtitle field keeps
    // LocalSelection's default.
    ui::LocalSelection s;
    s.paths = {video};
    if (!inv.subtitles) return s;
    // The literal word none turns subtitles off; any other value is taken as a file path.
    if (*inv.subtitles == "none") {
        s.subtitle = ui::LocalSelection::Subtitle::None;
    } else {
        s.subtitle = ui::LocalSelection::Subtitle::Chosen;
        s.subtitlePath = argumentText(*inv.subtitles);
    }
    return s;
}

// Why a subtitle was not used, for a console that reads English.
std::string subtitleWords(const SubtitleOutcome& outcome) {
    // A file that could not be read is reported ahead of any refusal reason.
    if (outcome.unreadable) return "it does not open";
    switch (outcome.refusal) {
        case subtitle::Refusal::TooLarge:
            return "it is larger than 10 MiB";
        case subtitle::Refusal::Empty:
            return "it is empty";
        case subtitle::Refusal::NotText:
            return "it is not text";
        case subtitle::Refusal::NoCues:
            return "it holds no subtitle timings";
        case subtitle::Refusal::None:
            break;
    }
    // Also the answer for Refusal::None, and for any value the switch does not name.
    return "it does not open";
}

// Receivers only take pushed URLs, so status, volume and transport verbs end here with Refused.
Exit notControllable(const Target& target, std::string_view what) {
    return complain(target.label() + " is a Whisperplay receiver: it plays what it is sent but cannot be " +
                        std::string(what),
                    Exit::Refused);
}

Exit runList(const Invocation& inv) {
    // Searches the full --wait with no query, so nothing ends the search early; the remembered
    // devices are then added.
    return listRemembered(inv, search(inv.waitSeconds).entries);
}

Exit runStatus(const Invocation& inv, const Target& target) {
    if (!isRenderer(target)) return notControllable(target, "asked for its status");
    // Built from a snapshot, so the record is not read again while polling.
    RendererControl control(target.record->snapshot());
    // Never live: status prints whole lines even on a terminal.
    StatusPrinter printer(inv.json, false);
    for (;;) {
        const PlaybackStatus status = control.status();
        if (!status.answered()) {
            // Without --watch a failed status ends the command; the failure is wrapped into a
            // ControlResult so report picks Refused or Network.
            if (!inv.watch) return report({status.failure, 0, {}}, "GetTransportInfo");
            // Under --watch a failure is printed and polling continues.
            printer.showProblem(fromAnsi(describeControlFailure("GetTransportInfo", *status.failure)));
        } else {
            printer.show(viewOf(status, mediaTitle(control.fields())), false);
        }
        // One pass without --watch; with it, one every second until Ctrl-C.
        if (!inv.watch || !sleepUnlessInterrupted(kPollIntervalMs)) return Exit::Done;
    }
}

Exit runVolume(const Invocation& inv, const Target& target) {
    if (!isRenderer(target)) return notControllable(target, "given a volume");
    RendererControl control(target.record->snapshot());
    // Both volume and mute go through the renderer's RenderingControl service; without it both are
    // refused here.
    if (!control.hasRenderingControl())
        return complain(target.label() + " has no volume control", Exit::Refused);
    // mute sends on or off. volume with a number sets the level, and without one reads it.
    if (inv.verb == Verb::Mute) return report(control.setMute(inv.mute), "SetMute");
    if (inv.volume) return report(control.setVolume(*inv.volume), "SetVolume");
    const PlaybackStatus status = control.status();
    // The volume is read with the full status call, so a failure is reported under
    // GetTransportInfo's name.
    if (!status.answered()) return report({status.failure, 0, {}}, "GetTransportInfo");
    // The renderer answered but reported no volume.
    if (!status.volume) return complain(target.label() + " does not tell its volume", Exit::Refused);
    say(std::to_string(*status.volume));
    return Exit::Done;
}

Exit runTransport(const Invocation& inv, const Target& target) {
    if (!isRenderer(target)) return notControllable(target, "paused, resumed, stopped or sought");
    RendererControl control(target.record->snapshot());
    switch (inv.verb) {
        case Verb::Pause:
            return report(control.pause(), "Pause");
        case Verb::Resume:
            return report(control.play(), "Play");
        case Verb::Stop:
            return report(control.stop(), "Stop");
        // Seek is the verb that reaches this branch, since run sends Play, Status, Volume and Mute
        // elsewhere.
        default:
            return report(control.seek(inv.position), "Seek");
    }
}

Exit push(const Target& target, const PushItem& item) {
    // A receiver gets only the URL. pushToWhisperplay returns 0 on success and otherwise leaves
    // its reason in the memory UI's message boxes.
    if (!isRenderer(target)) {
        ui::MemoryUi ui;
        if (pushToWhisperplay(ui, *target.record, item.url) == 0) return Exit::Done;
        const auto boxes = ui.messages();
        // The first message box holds the reason; its text is in the ANSI code page, hence
        // fromAnsi.
        if (!boxes.empty()) return complain(fromAnsi(boxes.front().text), Exit::Refused);
        return complain(target.label() + " cannot be reached", Exit::Network);
    }
    // A renderer whose description named no control path cannot be sent the push.
    if (target.record->controlPath().empty())
        return complain(target.label() + " named no control URL in its description", Exit::Refused);
    const RendererPushOutcome outcome = pushToRendererQuietly(*target.record, item);
    // A result of 0 means the renderer took the URL.
    if (outcome.result == 0) return Exit::Done;
    const bool refused = outcome.failure && outcome.failure->kind == ControlFailure::Kind::Refused;
    // The failure's kind picks the status: a device refusal gives Refused, anything else gives
    // Network.
    if (outcome.message) return complain(fromAnsi(outcome.message->text), refused ? Exit::Refused : Exit::Network);
    return complain(target.label() + " cannot be reached", Exit::Network);
}

// Follows a renderer playing a served file until it has played it, stops answering, or the
// user interrupts.
Exit watchPlayback(const Invocation& inv, const Target& target, const PushItem& item) {
    // Live drawing only when stdout is a terminal; piped output gets a line per change.
    StatusPrinter printer(inv.json, outIsTerminal());
    if (!isRenderer(target)) {
        if (!inv.json) say("Serving until Ctrl-C (a receiver tells nothing of its playback)");
        // A receiver cannot be polled: the loop only waits for Ctrl-C while the server keeps
        // serving.
        while (sleepUnlessInterrupted(kPollIntervalMs)) {
        }
        return Exit::Done;
    }
    RendererControl control(target.record->snapshot());
    bool played = false;
    // Reset on every answer, so only 15 s without any answer counts as the renderer being gone.
    Deadline silence = Deadline::in(kSilenceLimitMs);
    for (;;) {
        const PlaybackStatus status = control.status();
        // Checked right after the request, which may take a while, so a Ctrl-C is not followed by
        // one more printed line.
        if (interrupted()) break;
        if (status.answered()) {
            silence = Deadline::in(kSilenceLimitMs);
            const std::string& state = status.transport.state;
            printer.show(viewOf(status, item.title), true);
            // Once playback has been seen, a later STOPPED or NO_MEDIA_PRESENT ends the watch as
            // played. A stop seen before that ends it only with ERROR_OCCURRED.
            if (state == "PLAYING" || state == "PAUSED_PLAYBACK") played = true;
            if (state == "STOPPED" || state == "NO_MEDIA_PRESENT") {
                if (played) {
                    printer.finish();
                    return Exit::Done;
                }
                // No playback seen yet, the transport stopped, and an error reported: the renderer
                // could not play the file.
                if (status.transport.status == "ERROR_OCCURRED") {
                    printer.showProblem(target.label() + " could not play the file");
                    return Exit::Refused;
                }
            }
        } else if (silence.msLeft() <= 0) {
            printer.showProblem(target.label() + " stopped answering");
            return Exit::Network;
        }
        if (!sleepUnlessInterrupted(kPollIntervalMs)) break;
    }
    printer.finish();
    // Reached only after an interrupt: the renderer is stopped so playback ends together with
    // korv.
    const ControlResult stopped = control.stop();
    // The stopped step is told only when Stop succeeded; report gives the exit status either way.
    if (stopped.ok()) tellStep(inv, "stopped", item.url, target, "Stopped");
    return report(stopped, "Stop");
}

// korv's own media server on port 11661 for session, and this machine's address that the
// device reaches it on; what failed is told and given as the exit status.
std::optional<Exit> serveFor(MediaSession& session, const Target& target,
                             std::unique_ptr<server::MediaServer>* started, std::string* host) {
    // Returns nullopt with started and host filled in. Otherwise it returns the Exit, and the
    // server was either never started or has already been stopped.
    net::NetError error = net::NetError::None;
    *started = server::MediaServer::start(session, server::MediaServerSettings{}, &error);
    if (!*started) {
        return complain("cannot serve on port " + std::to_string(server::MEDIA_SERVER_PORT) + ": " +
                            net::toString(error),
                        Exit::Network);
    }
    // Zero-filled, so it reads as an empty string if selectLocalAddress writes nothing into it.
    char firstAddress[LOCAL_ADDRESS_CAPACITY] = {};
    selectLocalAddress(firstAddress);
    *host = server::localAddressFacing(target.entry.ip, firstAddress);
    if (host->empty()) {
        (*started)->stop();
        return complain("this machine has no address the device could reach", Exit::Network);
    }
    return std::nullopt;
}

Exit playFile(const Invocation& inv, const Target& target) {
    // The server opens UTF-8 paths on every platform.
    const std::string path = argumentText(inv.source);
    // Checked against the session's fixed path capacity before anything starts; >= leaves room for
    // the terminating null.
    if (path.size() >= MEDIA_FILE_PATH_CAPACITY) return complain("the file's path is too long", Exit::Usage);
    // Opened once here so a bad path is a usage error before any server runs or device is told.
    if (!platform::File::openForReading(path).valid())
        return complain("cannot open " + argumentText(path), Exit::Usage);
    // The token is the secret path part of the file's URL; an empty token means no random bytes
    // were available.
    const std::string token = server::newFileToken();
    if (token.empty()) return complain("no secure random bytes for the file's URL", Exit::Network);

    // From here on Ctrl-C is caught and read through interrupted(), so korv stops the renderer and
    // the server itself before exiting.
    catchInterrupt();
    // The server reads the session until it has stopped.
    MediaSession session;
    session.setFile(path, token);
    std::unique_ptr<server::MediaServer> mediaServer;
    std::string host;
    if (const auto failed = serveFor(session, target, &mediaServer, &host)) return *failed;
    // The UTF-8 name after the last path separator: it ends the URL and is the default title.
    const std::string name = path.substr(server::utf8FileNameOffset(path));
    PushItem item;
    // The URL combines the host facing the device, the server's actual port, the token and the
    // file name.
    item.url = localFileUrlUtf8(host, mediaServer->port(), token, name);
    item.title = inv.title ? argumentText(*inv.title) : name;
    // MIME type chosen from the name's extension.
    item.type = server::mediaTypeForFile(name);
    tellStep(inv, "serving", item.url, target, "Serving " + path + " at " + item.url);
    if (isRenderer(target)) {
        // Only renderers get a subtitle; attachSubtitle registers it with the session and fills
        // item.subtitleUrl when one is used.
        const SubtitleOutcome subtitle = attachSubtitle(item, session, token, path, subtitleChoice(inv, path));
        if (subtitle.unused()) writeErr("korv: the subtitle is not used: " + subtitleWords(subtitle) + "\n");
        if (!item.subtitleUrl.empty())
            tellStep(inv, "subtitle", item.subtitleUrl, target, "Subtitle at " + item.subtitleUrl);
    }

    // Pushed only once the server and the subtitle are up, so the renderer can start fetching at
    // once.
    Exit result = push(target, item);
    if (result == Exit::Done) {
        tellStep(inv, "accepted", item.url, target, "Playing on " + target.label());
        result = watchPlayback(inv, target, item);
    }
    // Runs on every path once serveFor has succeeded, whether the push failed or playback ended.
    mediaServer->stop();
    return result;
}

// A live channel through this machine's relay, served on port 11661 until the renderer stops
// or the user interrupts; the relay ends with korv.
Exit playRelayed(const Invocation& inv, const Target& target, MediaSession& session,
                 const RelayDispatch& relay, const PushItem& channel) {
    // Caught before the server starts, as in playFile.
    catchInterrupt();
    std::unique_ptr<server::MediaServer> mediaServer;
    relay::RelayRequest request;
    if (const auto failed = serveFor(session, target, &mediaServer, &request.host)) return *failed;
    request.playlistUrl = channel.url;
    request.channelName = channel.title;
    // The key under which this device's relay is ended below.
    request.deviceKey = relayDeviceKey(*target.record);
    request.port = mediaServer->port();
    // A relay that fails later is told as it happens; the renderer then stops by itself.
    auto started = relay.start(request, [](const relay::RelayEvent& event) {
        if (event.kind == relay::RelayEvent::Kind::Failed)
            writeErr("korv: relay: " + event.message + "\n");
    });
    // start yields either a RelayFailure or a RelayStarted; on failure nothing has been pushed
    // yet.
    if (const auto* why = std::get_if<relay::RelayFailure>(&started)) {
        mediaServer->stop();
        return complain("cannot relay " + channel.url + ": " + why->message, Exit::Network);
    }
    const relay::RelayStarted& relayed = std::get<relay::RelayStarted>(started);
    // The renderer is handed the relay's own URL, not the channel's.
    const PushItem item = relayedItem(relayed, channel.title);
    tellStep(inv, "relaying", item.url, target,
             "Relaying " + channel.url + " at " + item.url +
                 (relayed.variant.empty() ? "" : " (" + relayed.variant + ")"));
    Exit result = push(target, item);
    if (result == Exit::Done) {
        tellStep(inv, "accepted", item.url, target, "Playing on " + target.label());
        result = watchPlayback(inv, target, item);
    }
    // The relay is ended before the server stops, whatever the push or the watch returned.
    relay.endFor(request.deviceKey);
    mediaServer->stop();
    return result;
}

// Plays several files one after another on a renderer, each when the one before has ended.
Exit playQueue(const Invocation& inv, const Target& target) {
    // Converted first so the length check and the queue see the same UTF-8 paths.
    std::vector<std::string> paths;
    for (const std::string& source : inv.sources) paths.push_back(argumentText(source));
    for (const std::string& p : paths)
        if (p.size() >= MEDIA_FILE_PATH_CAPACITY) return complain("a file's path is too long", Exit::Usage);
    // Checked up front because every item of the queue is pushed to this same record.
    if (target.record->controlPath().empty())
        return complain(target.label() + " named no control URL in its description", Exit::Refused);

    catchInterrupt();
    MediaSession session;
    std::unique_ptr<server::MediaServer> mediaServer;
    std::string host;
    if (const auto failed = serveFor(session, target, &mediaServer, &host)) return *failed;

    // Set by the dispatch callback when a push fails; the poll loop stops as soon as it holds a
    // value.
    std::optional<RendererPushOutcome> refused;
    std::string playing;  // "2/7 NAME" of the item given to the renderer last
    MediaQueue::Options options;
    options.fallbackAddress = host;
    // Every item's URL uses the host found facing the renderer, whatever address is asked about.
    options.dispatch.routeAddress = [&host](std::string_view) { return std::optional<std::string>(host); };
    // Pushes without message boxes and keeps the latest failed outcome for the loop to report.
    // From the first failure on, the call returns the kept failure's result; until then it returns
    // 0.
    options.dispatch.renderer = [&refused](ui::Ui&, const DeviceRecord& record, const PushItem& item) {
        RendererPushOutcome outcome = pushToRendererQuietly(record, item);
        if (outcome.result != 0) refused = std::move(outcome);
        return refused ? refused->result : 0;
    };
    options.handOver = handOverWithSetNext;
    // Called by the queue for each item it starts or skips.
    options.told = [&](std::size_t index, const std::string& path, bool skipped) {
        const std::string name = path.substr(server::utf8FileNameOffset(path));
        // The "2/7 NAME" text, used both in the message and as the title the printer shows.
        const std::string place = queuePlaceTitle(index, paths.size(), name);
        if (skipped) {
            writeErr("korv: skipped " + place + ": it does not open\n");
            return;
        }
        // Kept so each status line shows the current item's place and name.
        playing = place;
        tellStep(inv, "item", path, target, "Playing " + place + " on " + target.label());
    };
    ui::MemoryUi ui;
    MediaQueue queue(ui, session, nullptr, std::move(options));
    // Only the subtitle mode and path are taken from subtitleChoice (worked out for the first
    // file); its single-file paths list is not used.
    ui::LocalSelection selection{paths};
    const ui::LocalSelection chosen = subtitleChoice(inv, paths.front());
    selection.subtitle = chosen.subtitle;
    selection.subtitlePath = chosen.subtitlePath;
    queue.start(target.record, selection);

    Exit result = Exit::Done;
    RendererControl control(target.record->snapshot());
    StatusPrinter printer(inv.json, outIsTerminal());
    Deadline silence = Deadline::in(kSilenceLimitMs);
    // Runs until the queue finishes or a push fails. Each pass sleeps first, so the first item
    // gets a second before the first poll.
    while (queue.active() && !refused) {
        if (!sleepUnlessInterrupted(kPollIntervalMs)) break;
        const PlaybackStatus status = control.status();
        if (interrupted()) break;
        if (status.answered()) {
            silence = Deadline::in(kSilenceLimitMs);
            printer.show(viewOf(status, playing), true);
        } else if (silence.msLeft() <= 0) {
            printer.showProblem(target.label() + " stopped answering");
            result = Exit::Network;
            break;
        }
        // Every status that does not end the loop goes to the queue, answered or not.
        queue.onStatus(status);
    }
    printer.finish();
    // A failed push takes precedence over Ctrl-C: its message and kind pick the exit status.
    if (refused) {
        const bool byDevice = refused->failure && refused->failure->kind == ControlFailure::Kind::Refused;
        result = refused->message ? complain(fromAnsi(refused->message->text), byDevice ? Exit::Refused : Exit::Network)
                                  : complain(target.label() + " cannot be reached", Exit::Network);
    } else if (interrupted()) {
        // The queue is told of the user's stop before the renderer is asked to stop.
        queue.stopByUser();
        const ControlResult stopped = control.stop();
        // The stopped event carries an empty URL here.
        if (stopped.ok()) tellStep(inv, "stopped", "", target, "Stopped");
        result = report(stopped, "Stop");
    }
    mediaServer->stop();
    return result;
}

// The last path segment of url without its extension: the name of the relayed stream.
std::string channelNameOf(const std::string& url) {
    // Cut at the first ? or #, so a query or fragment never enters the name.
    std::string_view path = url;
    path = path.substr(0, path.find_first_of("?#"));
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Drops only the last extension: ".../live.m3u8?x=1" gives live. With no dot, rfind gives npos
    // and substr keeps the whole name.
    name = name.substr(0, name.rfind('.'));
    // A URL ending in a slash, or a name that is only an extension, gives live.
    return name.empty() ? std::string("live") : std::string(name);
}

Exit runPlay(const Invocation& inv, const Target& target) {
    // A receiver tells nothing of its playback: it gets the first file, served until Ctrl-C.
    if (inv.sources.size() > 1 && isRenderer(target)) return playQueue(inv, target);
    if (inv.sources.size() > 1) {
        const std::size_t others = inv.sources.size() - 1;
        writeErr("korv: " + target.label() + " is a Whisperplay receiver and takes one file: " +
                 "the first is sent, " + std::to_string(others) +
                 (others == 1 ? " other is not\n" : " others are not\n"));
    }
    // A source without a scheme is a local file.
    if (!isUrl(inv.source)) return playFile(inv, target);
    // Non-ASCII bytes are percent-encoded, and urlItem derives the default title from the encoded
    // URL.
    PushItem item = urlItem(percentEncodeNonAscii(argumentText(inv.source)));
    if (inv.title) item.title = argumentText(*inv.title);
    // The relay is considered only with --relay and only for a renderer; a receiver always gets
    // the URL itself.
    if (inv.relay && isRenderer(target)) {
        // The session outlives the server that reads it.
        MediaSession session;
        const RelayDispatch relay = relayDispatchFor(session);
        const HlsSink sink =
            *inv.relay == RelayMode::Auto ? learnHlsSink(*target.record) : HlsSink::Unknown;
        PushRoute route = choosePushRoute(*inv.relay, DEVICE_KIND_AVTRANSPORT, sink, item.url);
        // AskOrigin means the URL alone did not settle the route: the origin is asked, and the
        // route is chosen again with that answer. A missing originIsHls counts as no.
        if (route == PushRoute::AskOrigin)
            route = choosePushRoute(*inv.relay, DEVICE_KIND_AVTRANSPORT, sink, item.url,
                                    relay.originIsHls && relay.originIsHls(item.url));
        if (route == PushRoute::Relay) {
            // Named as `korv relay` names it: live, not live.m3u8.ts.
            if (!inv.title) item.title = channelNameOf(item.url);
            return playRelayed(inv, target, session, relay, item);
        }
    }
    // Without a relay, korv returns as soon as the device accepts, since nothing is being served.
    const Exit result = push(target, item);
    if (result == Exit::Done) tellStep(inv, "accepted", item.url, target, target.label() + " took " + item.url);
    return result;
}

// The playlist IN as the window's import reads it.
Exit readPlaylist(const std::string& path, std::vector<ui::Channel>* rows) {
    // shown is used in messages; the file calls get path as given.
    const std::string shown = argumentText(path);
    // The playlist kind comes from the file name's extension, not from the file's content.
    const playlist::ImportKind kind =
        playlist::importKindFor(std::string_view(path).substr(server::fileNameOffset(path)));
    if (kind == playlist::ImportKind::None)
        return complain(shown + " is no playlist by its name (.m3u8 or .txt)", Exit::Usage);
    const files::ReadResult read = files::readWholeFile(path);
    if (read.status != files::ReadStatus::Ok) return complain("cannot read " + shown, Exit::Usage);
    const std::string text = playlist::decodePlaylistText(read.bytes);
    if (kind == playlist::ImportKind::M3u8) {
        playlist::M3u8Result parsed = playlist::parseM3u8Playlist(text);
        // A missing #EXTM3U header is only a warning; the parsed rows are still used.
        if (!parsed.headOk) writeErr("korv: " + shown + " does not begin with #EXTM3U\n");
        *rows = std::move(parsed.entries);
        return Exit::Done;
    }
    playlist::TxtResult parsed = playlist::parseTxtPlaylist(text);
    // A .txt file without a single comma line is refused.
    if (!parsed.anyComma) return complain(shown + " has no \"name,URL\" line", Exit::Usage);
    *rows = std::move(parsed.entries);
    return Exit::Done;
}

Exit runPlaylist(const Invocation& inv) {
    const std::string out = argumentText(inv.destination);
    // OUT's format is settled before IN is read, so a wrongly named OUT fails without reading
    // anything.
    const playlist::ExportFormat format = playlist::exportFormatFor(inv.destination);
    if (format == playlist::ExportFormat::None)
        return complain(out + " is no playlist by its name (.m3u8 or .txt)", Exit::Usage);
    std::vector<ui::Channel> rows;
    if (const Exit e = readPlaylist(inv.source, &rows); e != Exit::Done) return e;
    // dedup keeps each address once and sorts the rows by name; convert keeps them as read.
    if (inv.verb == Verb::PlaylistDedup) rows = deduplicateChannels(rows);
    const std::string bytes = format == playlist::ExportFormat::Txt ? playlist::writeTxtPlaylist(rows)
                                                                    : playlist::writeM3u8Playlist(rows);
    if (files::writeWholeFile(inv.destination, bytes) != files::WriteStatus::Ok)
        return complain("cannot write " + out, Exit::Usage);
    // Singular only for exactly one row: "1 row", "0 rows", "12 rows".
    say(std::to_string(rows.size()) + (rows.size() == 1 ? " row" : " rows") + " written to " + out);
    return Exit::Done;
}

Exit runRelay(const Invocation& inv) {
    catchInterrupt();
    // Until Ctrl-C: a player that closes and comes back later finds the stream still there.
    relay::RelaySettings& settings = relay::relaySettings();
    // 24 * 3600 * 1000 is 86,400,000 ms, a day, and still fits in an int.
    settings.goneMs = 24 * 3600 * 1000;
    settings.firstReaderMs = 24 * 3600 * 1000;
    // Relay log lines go to stderr with the korv prefix.
    relay::setRelayLog([](const std::string& line) { writeErr("korv: " + line + "\n"); });

    MediaSession session;
    server::MediaServerSettings serverSettings;
    // --port 0 lets the system choose; the port actually used is read back from
    // mediaServer->port().
    serverSettings.port = static_cast<std::uint16_t>(inv.port);
    net::NetError error = net::NetError::None;
    std::unique_ptr<server::MediaServer> mediaServer =
        server::MediaServer::start(session, serverSettings, &error);
    if (!mediaServer)
        return complain("cannot serve on port " + std::to_string(inv.port) + ": " + net::toString(error),
                        Exit::Network);
    char address[LOCAL_ADDRESS_CAPACITY] = {};
    selectLocalAddress(address);
    // Without a local address the stream is offered on loopback, which only this machine can
    // reach.
    const std::string host = address[0] ? std::string(address) : std::string("127.0.0.1");

    // Shared with the relay's event callback through its own shared_ptr copy; the mutex guards
    // last between that callback and the loop below.
    struct Outcome {
        std::mutex mutex;
        std::optional<relay::RelayEvent> last;
    };
    auto outcome = std::make_shared<Outcome>();
    const std::string url = percentEncodeNonAscii(argumentText(inv.source));
    const auto started = relay::startRelay(
        session, {url, channelNameOf(url), "korv", host, mediaServer->port()},
        [outcome](const relay::RelayEvent& e) {
            // Only events other than Playing are kept, and the loop below ends on the first one it
            // sees.
            if (e.kind == relay::RelayEvent::Kind::Playing) return;
            std::lock_guard<std::mutex> lock(outcome->mutex);
            outcome->last = e;
        });
    if (const auto* why = std::get_if<relay::RelayFailure>(&started)) {
        mediaServer->stop();
        return complain(why->message, Exit::Network);
    }
    const relay::RelayStarted& s = std::get<relay::RelayStarted>(started);
    say("Relaying " + url + (s.variant.empty() ? "" : " (" + s.variant + ")") + " as " + s.mimeType +
        " at " + s.url);
    say("Ctrl-C ends it.");
    Exit result = Exit::Done;
    // Checks every 200 ms for Ctrl-C or a kept event.
    while (sleepUnlessInterrupted(200)) {
        std::lock_guard<std::mutex> lock(outcome->mutex);
        if (!outcome->last) continue;
        // A failure gives Network; any other kept event is taken as the channel's end.
        if (outcome->last->kind == relay::RelayEvent::Kind::Failed) {
            result = complain(outcome->last->message, Exit::Network);
        } else {
            say("The channel ended.");
        }
        break;
    }
    // Relays are ended first, then the server stops, then korv waits for the ended relays to
    // finish.
    relay::endAllRelays();
    mediaServer->stop();
    relay::waitForEndedRelays();
    return result;
}

// Verbs that need no device return from the first switch; every other verb resolves its device
// first, and a failed resolve is the exit status.
Exit run(const Invocation& inv) {
    switch (inv.verb) {
        case Verb::Help:
            writeOut(helpText(inv.helpTopic));
            return Exit::Done;
        case Verb::List:
            return runList(inv);
        case Verb::Add:
            return runAdd(inv);
        case Verb::Forget:
            return runForget(inv);
        case Verb::PlaylistDedup:
        case Verb::PlaylistConvert:
            return runPlaylist(inv);
        case Verb::Relay:
            return runRelay(inv);
        default:
            break;
    }
    Target target;
    if (const Exit e = resolve(inv, &target); e != Exit::Done) return e;
    switch (inv.verb) {
        case Verb::Play:
            return runPlay(inv, target);
        case Verb::Status:
            return runStatus(inv, target);
        case Verb::Volume:
        case Verb::Mute:
            return runVolume(inv, target);
        default:
            return runTransport(inv, target);
    }
}

}  // namespace

// A parse error prints its message and a hint, then exits with Usage without running anything.
int runKorv(const std::vector<std::string>& arguments) {
    const ParseResult parsed = parseArguments(arguments);
    if (!parsed.invocation) {
        complain(parsed.error, Exit::Usage);
        writeErr("Try 'korv --help'.\n");
        return exitWith(Exit::Usage);
    }
    return exitWith(run(*parsed.invocation));
}

}  // namespace cli
