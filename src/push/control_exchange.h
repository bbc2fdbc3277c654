#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "push/control_connection.h"
#include "push/control_soap.h"
#include "push/push.h"

// What one control request brought back. Nothing is told to the user here: the caller
// decides what a failure means to it.
struct ControlResult {
    // Empty when the renderer took the action (a 2xx answer without a fault). Otherwise why
    // not: Refused (status, reason and the UPnP fault, if any, filled in), NoAnswer, Closed,
    // Unreadable, SendFailed, or Unreachable (also for an endpoint that has no path or no
    // address to connect to, and when networking cannot start).
    std::optional<ControlFailure> failure;
    // The answer as read, whether or not it was a refusal; 0 and empty without one.
    int status = 0;
    std::string body;

    bool ok() const { return !failure; }
};

// Sends request, built for target, over a new connection to target.connectTo and reads its
// answer within the time-outs (connect, send, one answer deadline), then closes the
// connection.
ControlResult sendControlRequest(const ControlTarget& target, std::string_view request,
                                 const PushTimeouts& timeouts = {});

// Builds the action for the service's endpoint in fields and sends it.
ControlResult runControlAction(const DeviceFields& fields, RendererService service,
                               std::string_view action,
                               const std::vector<ControlArgument>& arguments,
                               const PushTimeouts& timeouts = {});

// The bounds of the question what a renderer plays: asked in the background, and a renderer
// that does not answer it in a few seconds is taken as one that does not say.
PushTimeouts sinkQueryTimeouts();

// Asks the renderer's ConnectionManager for its protocols (GetProtocolInfo) and reads whether
// its Sink list names an HLS type: Plays or DoesNotPlay. Unknown without a ConnectionManager
// endpoint, for a fault, a refusal, an answer without a Sink list, or no answer.
HlsSink askHlsSink(const DeviceFields& fields, const PushTimeouts& timeouts = sinkQueryTimeouts());

// The same, once per record: the first caller asks and keeps the answer in the record; any
// other gets what the record holds (Asking while the first still waits for the renderer).
HlsSink learnHlsSink(DeviceRecord& record, const PushTimeouts& timeouts = sinkQueryTimeouts());
