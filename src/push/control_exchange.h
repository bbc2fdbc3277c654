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
