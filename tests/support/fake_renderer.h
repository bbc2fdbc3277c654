#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/device_record.h"
#include "platform/socket.h"

namespace fake {

// A request as a control client sent it: head and body split by Content-Length.
struct ControlRequest {
    int connection = 0;  // 0 for the first accepted connection, 1 for the next, ...
    std::string head;
    std::string body;
    std::string action;  // from the SOAPAction header: "Stop", "SetAVTransportURI", ...
};

// What the fake renderer does with one request.
struct ControlReply {
    // Bytes to send, one send per segment, with a pause between segments.
    std::vector<std::string> segments;
    int pauseMs = 0;
    // After the segments: close the connection, or keep it open saying nothing until the
    // client closes it or the fake stops.
    enum class Then { KeepServing, Close, HoldSilently } then = Then::KeepServing;
};

// A loopback renderer control endpoint that answers requests as a test scripts it. It serves
// one connection at a time, which is how a control client uses it.
class FakeRenderer {
  public:
    using Script = std::function<ControlReply(const ControlRequest&)>;

    explicit FakeRenderer(Script script);
    ~FakeRenderer();
    FakeRenderer(const FakeRenderer&) = delete;
    FakeRenderer& operator=(const FakeRenderer&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<ControlRequest> requests();
    std::vector<std::string> actions();
    int connections();
    // Waits (bounded) until the client has closed every connection it opened.
    bool waitClientClosedAll(int timeoutMs);

    // Replies renderers give.
    static ControlReply ok(const std::string& action, bool closeAfter = false);
    // An accepting answer to action of service that carries inner (the out arguments).
    static ControlReply answer(const std::string& action, const std::string& inner,
                               const std::string& service = "AVTransport");
    static ControlReply fault(int code, const std::string& description, int status = 500);

  private:
    void run();
    void serve(net::Socket& connection, int index);

    Script script_;
    net::NetworkingScope networking_;
    net::Socket listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ControlRequest> requests_;
    int connections_ = 0;
    int closedByClient_ = 0;
    std::thread thread_;
};

// The value of the first header line named `name` (letter case ignored) in an HTTP head,
// without the spaces after the colon; empty when there is none.
std::string headerValue(const std::string& head, const std::string& name);

// A plain HTTP answer with a body and a Content-Length.
std::string httpAnswer(int status, const std::string& reason, const std::string& body,
                       const std::string& extraHeaders = "");

// A device record of the given kind for a peer on loopback at port, as discovery would have
// filled it; the control path only where one is given.
RecordRef loopbackDevice(std::int32_t kind, std::uint16_t port, const std::string& controlPath = "");

}  // namespace fake
