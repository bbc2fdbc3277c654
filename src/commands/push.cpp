#include "commands/push.h"

#include <algorithm>

#include "commands/playback.h"
#include "commands/remembered_devices.h"
#include "common/strings.h"
#include "common/texts.h"
#include "common/utf.h"
#include "common/worker_group.h"
#include "platform/codepage.h"
#include "push/push.h"
#include "server/file_token.h"
#include "server/local_address.h"
#include "server/media_http.h"
#include "server/media_session.h"
#include "ui/device_line.h"

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The text cut to fit capacity (terminator included), never inside a two-byte character.
std::string cut(std::string text, std::size_t capacity) {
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

std::string ansiToUtf8(std::string_view ansi) {
    return codepage::fromUtf16(codepage::toUtf16(ansi, codepage::CodePage::Ansi),
                               codepage::CodePage::Utf8);
}

}  // namespace

std::string percentEncodeSegment(std::string_view bytes) {
    return percentEncode(bytes, unreserved);
}

std::string percentEncodeNonAscii(std::string_view utf8) {
    return percentEncode(utf8, [](unsigned char c) { return c < 0x80; });
}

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

PushItem channelRowItem(std::string_view url, std::string_view utf8Name) {
    PushItem item = urlItem(url);
    const std::string name(utf8Name);
    if (!trimWhitespace(name).empty()) item.title = name;
    return item;
}

PushItem localFileItem(std::string url, std::string_view ansiFileName) {
    PushItem item;
    item.url = std::move(url);
    item.title = ansiToUtf8(ansiFileName);
    item.type = mediaTypeForName(ansiFileName);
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
    d.routeAddress = [](std::string_view ip) -> std::optional<std::string> {
        std::string facing = server::localAddressFacing(ip, "");
        if (facing.empty()) return std::nullopt;
        return facing;
    };
    return d;
}

void pushToSelectedDevice(ui::Ui& ui) {
    // Never destroyed: a push may still be under way when the program ends.
    static WorkerGroup* const pushWorkers = new WorkerGroup(WorkerGroup::Mode::Detached);
    // A device pushed to successfully is remembered, and as the one used last.
    PushDispatch dispatch = networkPushDispatch();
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

void startPush(ui::Ui& ui, MediaSession& session, std::string_view fallbackAddress,
               const PushDispatch& dispatch, WorkerGroup& group, PlaybackController* playback) {
    std::optional<PreparedPush> push = preparePush(ui, session, fallbackAddress, dispatch);
    if (!push) return;
    const std::u16string name = ui::shownDeviceName(push->record->snapshot());
    ui.enablePush(false);
    ui.setStatusText(pushStatusLine(PushStage::Pushing, name));
    const bool started = group.start([&ui, push = *push, dispatch, playback, name] {
        const int result = sendPush(ui, push, dispatch);
        const PushStage stage = result == 0   ? PushStage::Pushed
                                : result < 0 ? PushStage::Unreachable
                                             : PushStage::Failed;
        ui.setStatusText(pushStatusLine(stage, name));
        if (result == 0 && playback) playback->follow(push.record, push.item.title);
        ui.enablePush(true);
    });
    if (!started) {
        ui.setStatusText(pushStatusLine(PushStage::Failed, name));
        ui.enablePush(true);
    }
}

void pushToSelectedDevice(ui::Ui& ui, MediaSession& session, std::string_view fallbackAddress,
                          const PushDispatch& dispatch) {
    if (std::optional<PreparedPush> push = preparePush(ui, session, fallbackAddress, dispatch))
        sendPush(ui, *push, dispatch);
}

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
        item = urlItem(receiverUrl(cut(ui.addressText(), PUSH_URL_CAPACITY)));
    } else if (ui.addressVisible()) {
        // Local-file mode: the edit holds the file's full path.
        const std::string path = cut(ui.addressText(), PUSH_URL_CAPACITY);
        // The server opens the path it is given; a path it would have to cut is refused.
        if (path.size() >= MEDIA_FILE_PATH_CAPACITY) return refused(texts::kLocalPathTooLong);
        const std::string name = path.substr(server::fileNameOffset(path));
        // The receiver must reach the server: take the address on the route to it.
        std::optional<std::string> host;
        if (dispatch.routeAddress) host = dispatch.routeAddress(record->ipAddress());
        const std::string token = server::newFileToken();
        item = localFileItem(localFileUrl(host ? *host : std::string(fallbackAddress),
                                          server::MEDIA_SERVER_PORT, token, name),
                             name);
        if (item.url.size() + 1 > LOCAL_FILE_URL_BOUND) return refused(texts::kLocalPathTooLong);
        session.setFile(path, token);
    } else {
        const int row = ui.firstSelectedChannel();
        if (row < 0) return refused(texts::kNoAddress);
        const std::string url(cutUtf8(ui.channelCell(row, 1), PUSH_URL_CAPACITY - 1));
        item = channelRowItem(percentEncodeNonAscii(url), ui.channelCell(row, 0));
    }
    return PreparedPush{std::move(record), std::move(item)};
}

int sendPush(ui::Ui& ui, const PreparedPush& push, const PushDispatch& dispatch) {
    switch (push.record->kind()) {
        case DEVICE_KIND_AVTRANSPORT:
            return dispatch.renderer ? dispatch.renderer(ui, *push.record, push.item) : 1;
        case DEVICE_KIND_WHISPERPLAY:
            return dispatch.whisperplay ? dispatch.whisperplay(ui, *push.record, push.item.url)
                                        : 1;
        default:
            return 1;
    }
}
