#include "common/deadline.h"
#include "common/ipv4.h"
#include "common/texts.h"
#include "platform/socket.h"
#include "push/push.h"
#include "push/whisperlink.h"

namespace {

// Everything the receiver says after the call, read until it closes, the answer is whole, or
// the time is up. Receivers answer with an HTTP status line and a Thrift message.
struct ReceiverAnswer {
    std::string raw;
    HttpAnswerReader http;
};

bool answerIsWhole(const ReceiverAnswer& a) {
    if (a.http.state() == HttpAnswerReader::State::Complete) return true;
    if (a.http.state() == HttpAnswerReader::State::Malformed) {
        const auto kind = readThriftAnswer(a.raw).kind;
        return kind != ThriftAnswer::Kind::Incomplete;
    }
    if (!a.http.headComplete()) return false;
    // A body running to the connection's end is whole once it holds one Thrift message.
    const auto kind = readThriftAnswer(a.http.body()).kind;
    return kind == ThriftAnswer::Kind::Accepted || kind == ThriftAnswer::Kind::Refused;
}

void readReceiverAnswer(net::Socket& socket, int timeoutMs, ReceiverAnswer& a) {
    const Deadline deadline = Deadline::in(timeoutMs);
    char buffer[4096];
    while (!answerIsWhole(a) && a.raw.size() < HttpAnswerReader::kMaxBody) {
        const int left = deadline.msLeft();
        if (left <= 0) return;
        if (socket.waitReadable(left) != net::NetError::None) return;
        const net::IoResult r = socket.receive(buffer, sizeof buffer);
        if (r.error == net::NetError::Closed) {
            a.http.finish();
            return;
        }
        if (!r.ok()) return;
        a.raw.append(buffer, r.bytes);
        a.http.feed(std::string_view(buffer, r.bytes));
    }
}

std::optional<std::string> refusalIn(const ReceiverAnswer& a) {
    if (a.http.headComplete())
        return whisperlinkRefusal(a.http.status(), a.http.reason(), a.http.body());
    // No HTTP head: some receivers may answer with the Thrift message alone.
    return whisperlinkRefusal(0, {}, a.raw);
}

}  // namespace

int pushToWhisperplay(ui::Ui& ui, const DeviceRecord& record, std::string_view url,
                      const PushTimeouts& timeouts) {
    const DeviceFields fields = record.snapshot();
    // Built before any network activity, sized to the URL: no URL is too long for it.
    const std::string frame = buildWhisperlinkFrame(url);

    net::NetworkingScope networking;
    if (!networking.ok()) return 1;
    net::Socket socket = net::Socket::tcp();
    if (!socket.valid()) return 1;
    net::Endpoint endpoint;
    endpoint.port = static_cast<std::uint16_t>(fields.port & 0xFFFF);
    if (!parseIpv4(fields.ipAddress, &endpoint.address)) return 1;
    if (socket.connect(endpoint, timeouts.connectMs) != net::NetError::None) return 1;
    if (socket.setSendTimeout(timeouts.sendMs) != net::NetError::None) return 1;

    if (!socket.sendAll(WHISPERLINK_HEAD).ok()) return 1;
    if (!socket.sendAll(frame).ok()) return 1;
    // The request has no length: the half-close tells the receiver where the call ends.
    if (socket.shutdownSend() != net::NetError::None) return 1;

    ReceiverAnswer answer;
    readReceiverAnswer(socket, timeouts.whisperplayAnswerMs, answer);
    socket.close();
    if (const auto reason = refusalIn(answer)) {
        ui::MessageBoxCall call;
        call.text = "setMediaSource failed: " + messageSafe(*reason);
        call.caption = texts::kFailed;
        call.owner = ui::Owner::MainWindow;
        ui.messageBox(call);
        return 1;
    }
    return 0;
}
