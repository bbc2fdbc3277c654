#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/relay.h"
#include "common/device_record.h"
#include "push/push_item.h"
#include "push/relay_route.h"
#include "server/subtitle_text.h"
#include "ui/ui.h"

class MediaQueue;
class MediaSession;
class PlaybackController;
class WorkerGroup;

// The longest URL handed to a receiver, terminator included.
inline constexpr std::size_t PUSH_URL_CAPACITY = 2548;
// A local-file URL must fit in this many bytes with its terminator.
inline constexpr std::size_t LOCAL_FILE_URL_BOUND = 2048;

// Percent-encodes one URL path segment: unreserved characters stay, every other byte
// (space, '%', '/', '?', '#', non-ASCII UTF-8 bytes) becomes %XX.
std::string percentEncodeSegment(std::string_view bytes);

// UTF-8 text with every byte beyond ASCII as %XX, as browsers send a URL that holds such
// characters; ASCII stays as it stands.
std::string percentEncodeNonAscii(std::string_view utf8);

// A typed or listed URL as receivers take it. The text is in the ANSI code page, and a
// control request declares UTF-8, so each non-ASCII character goes out as its UTF-8 bytes,
// percent-encoded, as browsers send such a URL. ASCII text goes as it stands.
std::string receiverUrl(std::string_view ansiUrl);

// The URL under which the media server offers a local file: "http://host:port/token/name",
// the name (ANSI code page text, as the address edit holds it) percent-encoded as UTF-8.
std::string localFileUrl(std::string_view host, int port, std::string_view token,
                         std::string_view ansiFileName);
// The same for a name in UTF-8.
std::string localFileUrlUtf8(std::string_view host, int port, std::string_view token,
                             std::string_view utf8FileName);

// How the pushed item is described to a renderer: a typed address by its URL (urlItem); a
// row of the address list by the row's name (UTF-8, as the list holds it; by its URL when
// the name is blank); a local file by its name (ANSI code page text, as the address edit
// holds it). Titles are UTF-8.
PushItem channelRowItem(std::string_view url, std::string_view utf8Name);
PushItem localFileItem(std::string url, std::string_view ansiFileName);
PushItem localFileItemUtf8(std::string url, std::string_view utf8FileName);

// What a push ends in; tests put fakes in place of the network.
struct PushDispatch {
    std::function<int(ui::Ui&, const DeviceRecord&, const PushItem& item)> renderer;
    std::function<int(ui::Ui&, const DeviceRecord&, std::string_view url)> whisperplay;
    std::function<std::optional<std::string>(std::string_view ip)> routeAddress;
    // Live channels: without a relay (start empty) every push goes as it is.
    RelayDispatch relay;
    // Whether a renderer says it plays HLS; empty: what its record holds, without asking.
    std::function<HlsSink(DeviceRecord&)> hlsSink;
};
// The network, without a relay.
PushDispatch networkPushDispatch();
// The network with the program's relay, each renderer asked once what it plays.
PushDispatch programPushDispatch();

// A push the window has checked: what goes to which device.
struct PreparedPush {
    RecordRef record;
    PushItem item;
    bool localFile = false;    // served by this machine's media server: never relayed
    std::string serverHost;    // this machine's address where no route to the device tells
    RelayMode relayMode = RelayMode::Auto;
    // Said on the status line after the push's own words (a subtitle not used, a receiver
    // that shows none); empty when there is nothing to say.
    std::u16string note;
    // A local video's subtitle, read and served by attachPreparedSubtitle off the window
    // thread (the file may be large, or on a share): the video's token and path, and what
    // the user chose.
    struct Subtitle {
        std::string token;
        std::string videoPath;
        ui::LocalSelection selection;
    };
    std::optional<Subtitle> subtitle;
};

// The window's relay choice (0 auto, 1 always, 2 never; anything else counts as auto).
RelayMode relayModeOfChoice(int choice);

// How a push went, with what the relay did.
struct PushOutcome {
    int result = 1;  // as sendPush returns it
    bool relayed = false;
    std::string variant;                      // the relayed variant; may be empty
    std::optional<relay::RelayFailure> relayFailure;  // why the relay did not start
};

// The item a renderer gets for a relayed channel: the relay's URL, a live stream that cannot
// be seeked in, titled by title (UTF-8).
PushItem relayedItem(const relay::RelayStarted& started, const std::string& title);

// Sends a prepared push, relayed where its route says so (choosePushRoute): a relayed
// channel goes to the renderer as the relay's live stream, titled by the item's title; a
// relay that cannot start fails the push with its reason and the device is sent nothing.
// Anything pushed as it is ends the relay the device had. events go to a started relay.
PushOutcome sendRoutedPush(ui::Ui& ui, const PreparedPush& push, const PushDispatch& dispatch,
                           relay::RelayEvents events = {});

// Serves the subtitle a prepared local-file push has to attach (none: nothing to do), names
// it in the item, and puts what the user should know of it in the note.
void attachPreparedSubtitle(PreparedPush& push, MediaSession& session);

// A local file (UTF-8 path) made ready for record: served from now on under a new token,
// the item describing it, its subtitle to attach (as the selection says). Nothing when its path
// or URL would not fit (the session is then left as it was). As the next file (asNext), it is
// served beside the current one instead of in its place.
std::optional<PreparedPush> prepareLocalFile(RecordRef record, const std::string& path,
                                             const ui::LocalSelection& selection,
                                             MediaSession& session,
                                             std::string_view fallbackAddress,
                                             const PushDispatch& dispatch, bool asNext = false);

// What became of a video's subtitle.
struct SubtitleOutcome {
    bool attached = false;
    bool unreadable = false;  // the subtitle file did not open
    subtitle::Refusal refusal = subtitle::Refusal::None;  // why its text was refused
    bool unused() const { return unreadable || refusal != subtitle::Refusal::None; }
};

// Serves the subtitle of a local video pushed under token (its path UTF-8): the chosen file,
// or the one beside it, converted to UTF-8 SRT and offered at the file's URL with the video's
// name and .srt, which item.subtitleUrl then names. A subtitle that cannot be used leaves the
// item without one.
SubtitleOutcome attachSubtitle(PushItem& item, MediaSession& session, std::string_view token,
                               const std::string& videoPath, const ui::LocalSelection& selection);
// The status line's words (GBK) for a subtitle not used; empty when there is nothing to say.
std::string subtitleOutcomeWords(const SubtitleOutcome& outcome);

// The Push button's checks, read from the window: the selected device and the typed address,
// the chosen local file (offered from then on by this machine's media server under a new
// token) or the selected row of the address list. A refusal is told in a box and gives nothing.
std::optional<PreparedPush> preparePush(ui::Ui& ui, MediaSession& session,
                                        std::string_view fallbackAddress,
                                        const PushDispatch& dispatch);

// Sends a prepared push: 0 when the device took it, 1 after a failure (told in a box where
// the device said why), -1 when the device could not be reached.
int sendPush(ui::Ui& ui, const PreparedPush& push, const PushDispatch& dispatch);

// The Push button in the program: prepared on the window thread, sent by a worker of group.
// Push is disabled while the worker runs and given back after it; the status line tells what
// happens. A device that took the push becomes the one the playback page controls.
void pushToSelectedDevice(ui::Ui& ui);
void startPush(ui::Ui& ui, MediaSession& session, std::string_view fallbackAddress,
               const PushDispatch& dispatch, WorkerGroup& group, PlaybackController* playback);
// Sends a prepared push in a worker of group the same way (Push disabled meanwhile, the
// status line, the playback page), first serving the subtitle a local video has to attach
// through session (none: nothing attached); false when no worker could start.
bool startPreparedPush(ui::Ui& ui, PreparedPush push, const PushDispatch& dispatch,
                       WorkerGroup& group, PlaybackController* playback,
                       MediaSession* session = nullptr);
// Sends it in the caller's thread and tells the outcome on the status line and to playback.
void runPreparedPush(ui::Ui& ui, const PreparedPush& push, const PushDispatch& dispatch,
                     PlaybackController* playback);

// The Push button with several local files chosen and a renderer selected: the queue plays
// them, started by a worker of group. False (nothing done) for anything else.
bool startQueuePush(ui::Ui& ui, MediaQueue& queue, WorkerGroup& group);

// Prepares and sends in the caller's thread.
void pushToSelectedDevice(ui::Ui& ui, MediaSession& session, std::string_view fallbackAddress,
                          const PushDispatch& dispatch);
