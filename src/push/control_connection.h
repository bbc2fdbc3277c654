#pragma once

#include <string>
#include <string_view>

#include "common/device_record.h"
#include "common/ipv4.h"
#include "http/answer_reader.h"
#include "platform/socket.h"
#include "push/push.h"

// How one control request fared on the connection.
enum class ControlOutcome { Answered, Closed, NoAnswer, Unreadable, SendFailed, Unreachable };

struct ControlExchange {
    ControlOutcome outcome = ControlOutcome::Unreadable;
    HttpAnswerReader answer{endsSoapEnvelope};
};

// Where a renderer's service takes control requests: the host and port to connect to, the
// text to send as Host, and the request target (empty when the description named none).
struct ControlTarget {
    HostAndPort connectTo;
    std::string host;
    std::string path;
};

// The AVTransport, RenderingControl and ConnectionManager endpoints of a described renderer. Either may be on
// another host or port than the description; without one of its own it is the description's.
ControlTarget avTransportTarget(const DeviceFields& fields);
ControlTarget renderingControlTarget(const DeviceFields& fields);
ControlTarget connectionManagerTarget(const DeviceFields& fields);

// The connection to a renderer's control endpoint. It carries the requests one after the
// other and opens a new connection only where the renderer ended the last one.
class ControlConnection {
  public:
    ControlConnection(net::Endpoint endpoint, const PushTimeouts& timeouts)
        : endpoint_(endpoint), timeouts_(timeouts) {}

    // Connects socket to the endpoint within the connect time-out.
    net::NetError open(net::Socket socket);

    // Sends request and reads its answer. A connection that has carried an answer before may
    // have been dropped by the renderer meanwhile (an idle keep-alive): then the request goes
    // once more over a new connection.
    ControlExchange exchange(std::string_view request);

  private:
    bool reopen();
    ControlExchange sendAndRead(std::string_view request);
    ControlOutcome readAnswer(HttpAnswerReader& answer);

    net::Endpoint endpoint_;
    PushTimeouts timeouts_;
    net::Socket socket_;
    bool answered_ = false;  // this connection has carried an answer
    bool ended_ = false;     // this connection can carry no further request
};

// Why an exchange did not go through; for an answer, what judgeControlAnswer finds in it (a
// failure of kind Refused with no status when the answer was accepted).
ControlFailure controlFailureOf(const ControlExchange& x);
