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

// The longest URL handed to a receiver, terminator included.
inline constexpr std::size_t PUSH_URL_CAPACITY = 2548;
// A local-file URL must fit in this many bytes with its terminator.
inline constexpr std::size_t LOCAL_FILE_URL_BOUND = 2048;

// Percent-encodes one URL path segment: unreserved characters stay, every other byte
// (space, '%', '/', '?', '#', non-ASCII UTF-8 bytes) becomes %XX.
std::string percentEncodeSegment(std::string_view bytes);

// A typed or listed URL as receivers take it. The text is in the ANSI code page, and a
// control request declares UTF-8, so each non-ASCII character goes out as its UTF-8 bytes,
// percent-encoded, as browsers send such a URL. ASCII text goes as it stands.
std::string receiverUrl(std::string_view ansiUrl);

// The URL under which the media server offers a local file: "http://host:port/token/name",
// the name (ANSI code page text, as the address edit holds it) percent-encoded as UTF-8.
std::string localFileUrl(std::string_view host, int port, std::string_view token,
                         std::string_view ansiFileName);

// How the pushed item is described to a renderer: a typed address by its URL (urlItem); a
// row of the address list by the row's name (by its URL when the name is blank); a local
// file by its name. Names are ANSI code page text, as the window holds them; titles are
// UTF-8.
PushItem channelRowItem(std::string_view url, std::string_view ansiName);
PushItem localFileItem(std::string url, std::string_view ansiFileName);

// What a push ends in; tests put fakes in place of the network.
struct PushDispatch {
    std::function<int(ui::Ui&, const DeviceRecord&, const PushItem& item)> renderer;
    std::function<int(ui::Ui&, const DeviceRecord&, std::string_view url)> whisperplay;
    std::function<std::optional<std::string>(std::string_view ip)> routeAddress;
};
PushDispatch networkPushDispatch();

// The Push button: the selected device plays the typed address, the chosen local file
// (served by this machine's media server) or the selected row of the address list.
void pushToSelectedDevice(ui::Ui& ui);
void pushToSelectedDevice(ui::Ui& ui, MediaSession& session, std::string_view fallbackAddress,
                          const PushDispatch& dispatch);
