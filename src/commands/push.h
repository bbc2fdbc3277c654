#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/device_record.h"
#include "push/push_item.h"
#include "ui/ui.h"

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

// What a push ends in; tests put fakes in place of the network.
struct PushDispatch {
    std::function<int(ui::Ui&, const DeviceRecord&, const PushItem& item)> renderer;
    std::function<int(ui::Ui&, const DeviceRecord&, std::string_view url)> whisperplay;
    std::function<std::optional<std::string>(std::string_view ip)> routeAddress;
};
PushDispatch networkPushDispatch();

// A push the window has checked: what goes to which device.
struct PreparedPush {
    RecordRef record;
    PushItem item;
};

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

// Prepares and sends in the caller's thread.
void pushToSelectedDevice(ui::Ui& ui, MediaSession& session, std::string_view fallbackAddress,
                          const PushDispatch& dispatch);
