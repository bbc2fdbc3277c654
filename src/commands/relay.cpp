#include "commands/relay.h"

#include "common/texts.h"
#include "common/utf.h"
#include "platform/codepage.h"
#include "server/media_session.h"

namespace {

std::u16string gbk(std::string_view text) {
    return codepage::toUtf16(text, codepage::CodePage::Gbk);
}

}  // namespace

RelayDispatch unavailableRelayDispatch() {
    RelayDispatch d;
    d.start = [](const relay::RelayRequest&,
                 relay::RelayEvents) -> std::variant<relay::RelayStarted, std::string> {
        return std::string("relay not available");
    };
    d.endFor = [](std::string_view) {};
    d.endAll = [] {};
    d.originIsHls = [](const std::string&) { return false; };
    return d;
}

RelayDispatch relayDispatchFor(MediaSession& session) {
    return networkRelayDispatch(session);
}

RelayDispatch programRelayDispatch() {
    return relayDispatchFor(mediaSession);
}

std::string relayDeviceKey(const DeviceRecord& record) {
    return record.hostPort();
}

void endRelayOf(const RelayDispatch& relay, const RecordRef& record) {
    if (relay.endFor && record) relay.endFor(relayDeviceKey(*record));
}

std::u16string relayingStatusLine(std::string_view channelName, std::string_view variant) {
    std::u16string line = gbk(texts::kStatusRelaying) + utf8ToUtf16(channelName);
    if (!variant.empty()) {
        line.push_back(u' ');
        line.append(utf8ToUtf16(variant));
    }
    return line;
}

std::u16string relayFailedStatusLine(std::string_view message) {
    return gbk(texts::kStatusRelayFailed) + utf8ToUtf16(message);
}
