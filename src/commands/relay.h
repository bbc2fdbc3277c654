#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "common/device_record.h"
#include "relay/relay_service.h"

class MediaSession;

// The live-channel relay as the pushes reach it; tests put fakes in place of the relay.
// A dispatch whose start is empty has no relay: every push goes as it is.
struct RelayDispatch {
    std::function<std::variant<relay::RelayStarted, relay::RelayFailure>(
        const relay::RelayRequest&, relay::RelayEvents)>
        start;
    std::function<void(std::string_view deviceKey)> endFor;
    std::function<void()> endAll;
    std::function<bool(const std::string& url)> originIsHls;
};

// The relay engine of this machine's media server (relay_dispatch.cpp).
RelayDispatch networkRelayDispatch(MediaSession& session);

// A relay that cannot start (tests): every start is refused with "relay not available",
// ending is a no-op, no origin counts as HLS.
RelayDispatch unavailableRelayDispatch();

// The relay that serves through session's media server, for the window and korv:
// networkRelayDispatch(session).
RelayDispatch relayDispatchFor(MediaSession& session);
// The window's: relayDispatchFor(mediaSession).
RelayDispatch programRelayDispatch();

// The key a relay is registered under for a device: a new relay for the same key ends the
// old one.
std::string relayDeviceKey(const DeviceRecord& record);

// Ends the relay of record's device, if the dispatch has one running for it.
void endRelayOf(const RelayDispatch& relay, const RecordRef& record);

// The status line while a channel is relayed: "转播中：NAME VARIANT" (without a variant, the
// name alone), and when the relay failed: "转播失败：" and the fault in the window's words
// (relayFailureWords). Texts in UTF-8.
std::u16string relayingStatusLine(std::string_view channelName, std::string_view variant);
std::u16string relayFailedStatusLine(const relay::RelayFailure& failure);
// What a relay event that tells a failure says of it.
relay::RelayFailure failureOf(const relay::RelayEvent& event);

// A relay fault in the window's words (GBK), by its kind alone; an HTTP error names its code
// ("源站找不到该频道（HTTP 404）"). The English message is for logs and korv.
std::string relayFailureWords(relay::FailureKind kind, int status);
