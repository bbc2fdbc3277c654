/*
 * Wires each slot of a RelayDispatch to the relay service's free functions, with every start going
 * through the given session's media server.
 */
#include "commands/relay.h"

#include <utility>

RelayDispatch networkRelayDispatch(MediaSession& session) {
    RelayDispatch d;
    // The session is captured by reference, so it must outlive every copy of the returned
    // dispatch.
    d.start = [&session](const relay::RelayRequest& request, relay::RelayEvents events) {
        return relay::startRelay(session, request, std::move(events));
    };
    d.endFor = [](std::string_view key) { relay::endRelayFor(key); };
    d.endAll = [] { relay::endAllRelays(); };
    d.originIsHls = [](const std::string& url) { return relay::originIsHls(url); };
    return d;
}
