#include "commands/relay.h"

#include <utility>

// The relay engine behind the dispatch. Built only together with the engine (src/relay/).

RelayDispatch networkRelayDispatch(MediaSession& session) {
    RelayDispatch d;
    d.start = [&session](const relay::RelayRequest& request, relay::RelayEvents events) {
        return relay::startRelay(session, request, std::move(events));
    };
    d.endFor = [](std::string_view key) { relay::endRelayFor(key); };
    d.endAll = [] { relay::endAllRelays(); };
    d.originIsHls = [](const std::string& url) { return relay::originIsHls(url); };
    return d;
}
