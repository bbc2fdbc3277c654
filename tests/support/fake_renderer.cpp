/*
 * A scripted UPnP control endpoint on loopback. One thread accepts connections and serves them one
 * after another. serve splits the byte stream into requests by the blank line and Content-Length,
 * takes the action from SOAPAction, records the request, and sends the segments of the script's
 * reply. Requests, connection counts and client closures are shared under the mutex, and the
 * condition variable wakes waitClientClosedAll whenever a closure is counted. The static helpers
 * build success and fault SOAP envelopes, and loopbackDevice builds a device record that points at
 * the fake.
 */
#include "support/fake_renderer.h"

#include <cctype>
#include <chrono>

#include "support/loopback.h"

namespace fake {

namespace {

// The poll interval for both the listener and the open connection, which bounds how long the
// thread takes to notice stop_ while idle.
constexpr int kPollMs = 20;

}  // namespace

// The search starts at the first CRLF, so the request line itself is never matched. Each following
// line is compared case-insensitively with name plus a colon, so "content-length:  12" gives "12"
// for "Content-Length". Trailing spaces are kept, and a last line without CRLF runs to the end of
// head.
std::string headerValue(const std::string& head, const std::string& name) {
    std::size_t pos = 0;
    while ((pos = head.find("\r\n", pos)) != std::string::npos) {
        pos += 2;
        // Stops when fewer than name.size() + 1 characters remain, which keeps the colon index
        // below in range.
        if (head.size() - pos < name.size() + 1) break;
        bool match = head[pos + name.size()] == ':';
        for (std::size_t i = 0; match && i < name.size(); ++i)
            match = std::tolower(static_cast<unsigned char>(head[pos + i])) ==
                    std::tolower(static_cast<unsigned char>(name[i]));
        if (!match) continue;
        std::size_t start = pos + name.size() + 1;
        while (start < head.size() && head[start] == ' ') ++start;
        const std::size_t end = head.find("\r\n", start);
        return head.substr(start, end - start);
    }
    return {};
}

std::string httpAnswer(int status, const std::string& reason, const std::string& body,
                       const std::string& extraHeaders) {
    // The layout is the status line, Content-Type, extraHeaders (each line ending in CRLF),
    // Content-Length, and then the blank line and body.
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

namespace {

std::string answerBody(const std::string& action, const std::string& inner,
                       const std::string& service) {
    return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/"
           "envelope/\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
           action + "Response xmlns:u=\"urn:schemas-upnp-org:service:" + service + ":1\">" + inner +
           "</u:" + action + "Response></s:Body></s:Envelope>\r\n";
}

}  // namespace

ControlReply FakeRenderer::answer(const std::string& action, const std::string& inner,
                                  const std::string& service) {
    ControlReply r;
    r.segments = {httpAnswer(200, "OK", answerBody(action, inner, service))};
    return r;
}

ControlReply FakeRenderer::ok(const std::string& action, bool closeAfter) {
    const std::string body = answerBody(action, "", "AVTransport");
    ControlReply r;
    r.segments = {httpAnswer(200, "OK", body, closeAfter ? "Connection: close\r\n" : "")};
    // Then::Close makes serve close the connection after sending and count it as closed by the
    // client.
    if (closeAfter) r.then = ControlReply::Then::Close;
    return r;
}

ControlReply FakeRenderer::fault(int code, const std::string& description, int status) {
    const std::string body =
        "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/"
        "envelope/\" s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
        "<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
        "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
        std::to_string(code) + "</errorCode><errorDescription>" + description +
        "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>\r\n";
    ControlReply r;
    // Any status other than 200 gets the reason phrase "Internal Server Error".
    r.segments = {httpAnswer(status, status == 200 ? "OK" : "Internal Server Error", body)};
    return r;
}

FakeRenderer::FakeRenderer(Script script) : script_(std::move(script)) {
    // A port of 0 means listening failed; no thread runs, and requests stay empty.
    port_ = loopback::listenOnFreePort(listener_);
    if (port_ == 0) return;
    thread_ = std::thread([this] { run(); });
}

FakeRenderer::~FakeRenderer() {
    // The thread notices the flag at its next poll, or later while it is sleeping in a reply's
    // pause or sending.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

std::vector<ControlRequest> FakeRenderer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::string> FakeRenderer::actions() {
    std::vector<std::string> out;
    for (const ControlRequest& r : requests()) out.push_back(r.action);
    return out;
}

int FakeRenderer::connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

bool FakeRenderer::waitClientClosedAll(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate compares the two counts under the lock, so it is true at once when no
    // connection was ever opened (0 == 0); false means the timeout passed first.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return closedByClient_ == connections_; });
}

void FakeRenderer::run() {
    int index = 0;
    while (!stop_) {
        if (listener_.waitReadable(kPollMs) != net::NetError::None) continue;
        net::Socket connection;
        if (listener_.accept(&connection) != net::NetError::None) continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++connections_;
        }
        // serve runs on this same thread, so a second connection waits in the backlog until the
        // first one ends.
        serve(connection, index++);
    }
}

void FakeRenderer::serve(net::Socket& connection, int index) {
    // A send to a client that has gone must not wait for ever (under Wine a blocking send can
    // miss the reset).
    connection.setSendTimeout(2000);
    std::string pending;
    bool holding = false;
    char buffer[4096];
    while (!stop_) {
        // Hand out every whole request that has arrived.
        for (;;) {
            // After HoldSilently, anything received is thrown away and no further request is
            // answered on this connection.
            if (holding) {
                pending.clear();
                break;
            }
            const std::size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos) break;
            const std::string head = pending.substr(0, end + 4);
            const std::string lengthText = headerValue(head, "Content-Length");
            // A missing Content-Length means the request has no body.
            const std::size_t length = lengthText.empty() ? 0 : std::stoul(lengthText);
            // The whole body must be in: a 120-byte head with Content-Length 300 needs 420 bytes
            // pending before the request is handed out.
            if (pending.size() < head.size() + length) break;
            ControlRequest request;
            request.connection = index;
            request.head = head;
            request.body = pending.substr(head.size(), length);
            pending.erase(0, head.size() + length);
            const std::string soapAction = headerValue(head, "SOAPAction");
            const std::size_t hash = soapAction.find('#');
            // For a SOAPAction of "urn:schemas-upnp-org:service:AVTransport:1#Play" in quotes, the
            // action is the text after '#' minus the last character, the closing quote, giving
            // Play; without '#' the action stays empty.
            if (hash != std::string::npos)
                request.action = soapAction.substr(hash + 1, soapAction.size() - hash - 2);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            const ControlReply reply = script_(request);
            // Until the client stops taking them, or the fake stops.
            for (std::size_t i = 0; i < reply.segments.size() && !stop_; ++i) {
                if (i > 0 && reply.pauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(reply.pauseMs));
                if (!connection.sendAll(reply.segments[i]).ok()) break;
            }
            if (reply.then == ControlReply::Then::Close) {
                // The client's side counts as closed too: nothing more can come from it.
                connection.close();
                std::lock_guard<std::mutex> lock(mutex_);
                ++closedByClient_;
                changed_.notify_all();
                return;
            }
            if (reply.then == ControlReply::Then::HoldSilently) holding = true;
        }
        if (connection.waitReadable(kPollMs) != net::NetError::None) continue;
        const net::IoResult r = connection.receive(buffer, sizeof buffer);
        // A failed receive, such as the client closing, ends the service of this connection.
        if (!r.ok()) break;
        pending.append(buffer, r.bytes);
    }
    // A connection that ended while the fake was running counts as closed by the client; one ended
    // by stop_ does not.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stop_) ++closedByClient_;
    changed_.notify_all();
}

RecordRef loopbackDevice(std::int32_t kind, std::uint16_t port, const std::string& controlPath) {
    RecordRef record = RecordRef::adopt(DeviceRecord::create());
    record->setKind(kind);
    record->setIpAddress("127.0.0.1");
    record->setPort(port);
    record->setHostPort("127.0.0.1:" + std::to_string(port));
    // An empty control path leaves the record's control path unset.
    if (!controlPath.empty()) record->setControlPath(controlPath);
    return record;
}

}  // namespace fake
