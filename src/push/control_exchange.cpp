/*
 * Runs single control actions against a renderer, each on a connection opened for that one
 * request. runControlAction picks the service's endpoint, builds the SOAP request and hands it to
 * sendControlRequest, which validates the target, connects, exchanges and sorts the outcome into a
 * ControlResult. askHlsSink uses this for GetProtocolInfo and reads the Sink list. learnHlsSink
 * lets only the caller that claims the record ask.
 */
#include "push/control_exchange.h"

namespace {

// Status stays 0 and body empty, as for any result without an answer.
ControlResult failedWith(ControlFailure::Kind kind) {
    ControlResult r;
    r.failure = ControlFailure{};
    r.failure->kind = kind;
    return r;
}

}  // namespace

ControlResult sendControlRequest(const ControlTarget& target, std::string_view request,
                                 const PushTimeouts& timeouts) {
    net::Endpoint endpoint;
    // A missing path, a port outside 1..65535 or an address that is not IPv4 fails as Unreachable
    // before any network call.
    if (target.path.empty() || target.connectTo.port <= 0 || target.connectTo.port > 0xFFFF ||
        !parseIpv4(target.connectTo.address, &endpoint.address))
        return failedWith(ControlFailure::Kind::Unreachable);
    endpoint.port = static_cast<std::uint16_t>(target.connectTo.port);

    net::NetworkingScope networking;
    if (!networking.ok()) return failedWith(ControlFailure::Kind::Unreachable);
    net::NetError error = net::NetError::None;
    net::Socket socket = net::Socket::tcp(&error);
    if (!socket.valid()) return failedWith(ControlFailure::Kind::Unreachable);
    ControlConnection connection(endpoint, timeouts);
    if (connection.open(std::move(socket)) != net::NetError::None)
        return failedWith(ControlFailure::Kind::Unreachable);

    const ControlExchange x = connection.exchange(request);
    ControlResult r;
    // Status and body are kept even when the answer is judged a refusal, so the caller can still
    // read the fault.
    if (x.outcome == ControlOutcome::Answered) {
        r.status = x.answer.status();
        r.body = x.answer.body();
        r.failure = judgeControlAnswer(x.answer);
    } else {
        r.failure = controlFailureOf(x);
    }
    return r;
}

ControlResult runControlAction(const DeviceFields& fields, RendererService service,
                               std::string_view action,
                               const std::vector<ControlArgument>& arguments,
                               const PushTimeouts& timeouts) {
    // Any service other than the two named goes to the AVTransport endpoint.
    const ControlTarget target =
        service == RendererService::RenderingControl    ? renderingControlTarget(fields)
        : service == RendererService::ConnectionManager ? connectionManagerTarget(fields)
                                                        : avTransportTarget(fields);
    return sendControlRequest(
        target, buildControlRequest(service, action, arguments, target.path, target.host),
        timeouts);
}

PushTimeouts sinkQueryTimeouts() {
    PushTimeouts t;
    // Connect and send get 3 s each, and the whole answer 5 s.
    t.connectMs = 3000;
    t.sendMs = 3000;
    t.answerMs = 5000;
    return t;
}

HlsSink askHlsSink(const DeviceFields& fields, const PushTimeouts& timeouts) {
    // Checked first so a renderer without a ConnectionManager costs no connection attempt.
    if (fields.connectionManagerPath.empty()) return HlsSink::Unknown;
    const ControlResult r =
        runControlAction(fields, RendererService::ConnectionManager, "GetProtocolInfo", {}, timeouts);
    if (!r.ok()) return HlsSink::Unknown;
    const std::vector<std::string> sink = readSinkProtocols(r.body);
    // An empty list says nothing about what the renderer plays.
    if (sink.empty()) return HlsSink::Unknown;
    return protocolsNameHls(sink) ? HlsSink::Plays : HlsSink::DoesNotPlay;
}

HlsSink learnHlsSink(DeviceRecord& record, const PushTimeouts& timeouts) {
    // Only the caller that wins the claim asks; the others return what the record holds now.
    if (!record.claimSinkQuery()) return record.hlsSink();
    const HlsSink sink = askHlsSink(record.snapshot(), timeouts);
    record.setHlsSink(sink);
    return sink;
}
