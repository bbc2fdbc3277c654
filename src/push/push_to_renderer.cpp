#include <algorithm>

#include "common/deadline.h"
#include "common/ipv4.h"
#include "common/texts.h"
#include "common/utf.h"
#include "platform/codepage.h"
#include "platform/socket.h"
#include "push/avtransport_soap.h"
#include "push/push.h"

namespace {

enum class Outcome { Answered, Closed, NoAnswer, Unreadable, SendFailed, Unreachable };

struct Exchange {
    Outcome outcome = Outcome::Unreadable;
    HttpAnswerReader answer{endsSoapEnvelope};
};

// The connection to the renderer's control endpoint. It carries the requests one after the
// other and opens a new connection only where the renderer ended the last one.
class ControlConnection {
  public:
    ControlConnection(net::Endpoint endpoint, const PushTimeouts& timeouts)
        : endpoint_(endpoint), timeouts_(timeouts) {}

    net::NetError open(net::Socket socket) {
        socket_ = std::move(socket);
        answered_ = false;
        ended_ = false;
        net::NetError e = socket_.connect(endpoint_, timeouts_.connectMs);
        if (e == net::NetError::None) e = socket_.setSendTimeout(timeouts_.sendMs);
        if (e == net::NetError::None) e = socket_.setReceiveTimeout(timeouts_.answerMs);
        if (e != net::NetError::None) socket_.close();
        return e;
    }

    // Sends request and reads its answer. A connection that has carried an answer before may
    // have been dropped by the renderer meanwhile (an idle keep-alive): then the request goes
    // once more over a new connection.
    Exchange exchange(std::string_view request) {
        if (ended_ && !reopen()) return {Outcome::Unreachable, {}};
        const bool reused = answered_;
        Exchange x = sendAndRead(request);
        if (reused && (x.outcome == Outcome::Closed || x.outcome == Outcome::SendFailed)) {
            if (!reopen()) return {Outcome::Unreachable, {}};
            x = sendAndRead(request);
        }
        return x;
    }

  private:
    bool reopen() {
        socket_.close();
        net::NetError e = net::NetError::None;
        net::Socket s = net::Socket::tcp(&e);
        if (!s.valid()) return false;
        return open(std::move(s)) == net::NetError::None;
    }

    Exchange sendAndRead(std::string_view request) {
        Exchange x;
        if (!socket_.sendAll(request).ok()) {
            ended_ = true;
            x.outcome = Outcome::SendFailed;
            return x;
        }
        x.outcome = readAnswer(x.answer);
        if (x.outcome == Outcome::Answered) {
            answered_ = true;
            // Requests go one at a time, so bytes beyond this answer cannot be the next one's
            // answer: a NUL after the body, an answer sent twice. Line breaks are harmless;
            // anything else leaves the connection out of step, and the next request goes on a
            // new one.
            const std::string extra = x.answer.takeLeftover();
            ended_ = x.answer.connectionEnds() ||
                     extra.find_first_not_of("\r\n") != std::string::npos;
        } else {
            // What is left on a connection after a failed answer cannot be trusted.
            ended_ = true;
        }
        return x;
    }

    Outcome readAnswer(HttpAnswerReader& answer) {
        const Deadline deadline = Deadline::in(timeouts_.answerMs);
        HttpAnswerReader::State state = HttpAnswerReader::State::NeedMore;
        char buffer[4096];
        while (state == HttpAnswerReader::State::NeedMore) {
            const int left = deadline.msLeft();
            if (left <= 0) return Outcome::NoAnswer;
            const net::NetError wait = socket_.waitReadable(left);
            if (wait == net::NetError::TimedOut) return Outcome::NoAnswer;
            if (wait != net::NetError::None) return Outcome::Unreadable;
            const net::IoResult r = socket_.receive(buffer, sizeof buffer);
            if (r.error == net::NetError::Closed) {
                state = answer.finish();
                if (state == HttpAnswerReader::State::NeedMore && answer.empty())
                    return Outcome::Closed;
                break;
            }
            if (r.error == net::NetError::TimedOut) return Outcome::NoAnswer;
            if (!r.ok()) return Outcome::Unreadable;
            state = answer.feed(std::string_view(buffer, r.bytes));
        }
        return state == HttpAnswerReader::State::Complete ? Outcome::Answered : Outcome::Unreadable;
    }

    net::Endpoint endpoint_;
    PushTimeouts timeouts_;
    net::Socket socket_;
    bool answered_ = false;  // this connection has carried an answer
    bool ended_ = false;     // this connection can carry no further request
};

ControlFailure failureOf(const Exchange& x) {
    ControlFailure f;
    switch (x.outcome) {
        case Outcome::Answered:
            return judgeControlAnswer(x.answer).value_or(ControlFailure{});
        case Outcome::Closed:
            f.kind = ControlFailure::Kind::Closed;
            break;
        case Outcome::NoAnswer:
            f.kind = ControlFailure::Kind::NoAnswer;
            break;
        case Outcome::Unreadable:
            f.kind = ControlFailure::Kind::Unreadable;
            break;
        case Outcome::SendFailed:
            f.kind = ControlFailure::Kind::SendFailed;
            break;
        case Outcome::Unreachable:
            f.kind = ControlFailure::Kind::Unreachable;
            break;
    }
    return f;
}

bool accepted(const Exchange& x) {
    return x.outcome == Outcome::Answered && !judgeControlAnswer(x.answer);
}

void tell(ui::Ui& ui, const char* text, const char* caption, ui::Owner owner) {
    ui::MessageBoxCall call;
    call.text = text;
    if (caption) call.caption = caption;
    call.owner = owner;
    ui.messageBox(call);
}

void tellFailure(ui::Ui& ui, std::string_view action, const ControlFailure& failure) {
    tell(ui, describeControlFailure(action, failure).c_str(), texts::kFailed,
         ui::Owner::MainWindow);
}

}  // namespace

std::optional<ControlFailure> judgeControlAnswer(const HttpAnswerReader& answer) {
    std::optional<UpnpFault> fault = readUpnpFault(answer.body());
    const bool ok = answer.status() >= 200 && answer.status() < 300;
    if (ok && !fault) return std::nullopt;
    ControlFailure f;
    f.kind = ControlFailure::Kind::Refused;
    f.httpStatus = answer.status();
    f.httpReason = answer.reason();
    if (fault) f.fault = *fault;
    return f;
}

std::string messageSafe(std::string_view text) {
    constexpr std::size_t kMax = 300;
    // Peers write UTF-8; message boxes show the ANSI code page.
    std::u16string wide = codepage::toUtf16(text, codepage::CodePage::Utf8);
    const bool cut = wide.size() > kMax;
    if (cut) wide.resize(cutUtf16(wide, kMax).size());
    for (char16_t& c : wide)
        if (c < 0x20 || c == 0x7F) c = u' ';
    std::string out = codepage::fromUtf16(wide, codepage::CodePage::Ansi);
    if (cut) out += "...";
    return out;
}

std::string describeControlFailure(std::string_view action, const ControlFailure& failure) {
    std::string text = std::string(action) + " failed: ";
    switch (failure.kind) {
        case ControlFailure::Kind::Refused: {
            const UpnpFault& f = failure.fault;
            if (!f.errorCode.empty()) {
                text += "error " + messageSafe(f.errorCode);
                if (!f.errorDescription.empty())
                    text += " (" + messageSafe(f.errorDescription) + ")";
            } else if (!f.errorDescription.empty()) {
                text += messageSafe(f.errorDescription);
            } else if (!f.faultString.empty()) {
                text += "SOAP fault (" + messageSafe(f.faultString) + ")";
            } else {
                text += "HTTP ";
                text += std::to_string(failure.httpStatus);
                if (!failure.httpReason.empty()) text += " " + messageSafe(failure.httpReason);
            }
            break;
        }
        case ControlFailure::Kind::NoAnswer:
            text += "no answer from the renderer";
            break;
        case ControlFailure::Kind::Closed:
            text += "the renderer closed the connection";
            break;
        case ControlFailure::Kind::Unreadable:
            text += "the renderer's answer could not be read";
            break;
        case ControlFailure::Kind::Unreachable:
            text += "the renderer cannot be reached";
            break;
        case ControlFailure::Kind::SendFailed:
            text += "the request could not be sent";
            break;
    }
    return text;
}

int pushToRenderer(ui::Ui& ui, const DeviceRecord& record, const PushItem& item,
                   const PushTimeouts& timeouts) {
    const DeviceFields fields = record.snapshot();
    // A request with an empty target is no request: the renderer would only answer 400.
    if (fields.controlPath.empty()) {
        tell(ui, texts::kNoControlAddress, texts::kFailed, ui::Owner::MainWindow);
        return 1;
    }
    // The control endpoint may be another host or port than the description's.
    HostAndPort control{fields.ipAddress, fields.port};
    std::string_view host = fields.hostPort;
    if (!fields.controlHostPort.empty()) {
        host = fields.controlHostPort;
        control = splitHostPort(host);
    }

    net::NetworkingScope networking;
    if (!networking.ok()) {
        tell(ui, texts::kNetworkStartupFailed, texts::kNetworkStartupCaption, ui::Owner::None);
        return 1;
    }
    net::NetError error = net::NetError::None;
    net::Socket socket = net::Socket::tcp(&error);
    if (!socket.valid()) {
        tell(ui, texts::kSocketCreationFailed, nullptr, ui::Owner::None);
        return 1;
    }
    net::Endpoint endpoint;
    endpoint.port = static_cast<std::uint16_t>(control.port & 0xFFFF);
    if (!parseIpv4(control.address, &endpoint.address)) return -1;
    ControlConnection connection(endpoint, timeouts);
    if (connection.open(std::move(socket)) != net::NetError::None) return -1;

    const std::string_view path = fields.controlPath;

    // Stop. Renderers refuse it when nothing is loaded (701), which is no reason to give up;
    // only a renderer that cannot take or answer the request ends the push here.
    const Exchange stop = connection.exchange(buildStopRequest(path, host));
    switch (stop.outcome) {
        case Outcome::SendFailed:
        case Outcome::Unreachable:
            tell(ui, texts::kStopSendFailed, texts::kStopSendCaption, ui::Owner::None);
            return 1;
        case Outcome::Closed:
            tell(ui, texts::kStopClosed, texts::kFailed, ui::Owner::None);
            return 1;
        case Outcome::NoAnswer:
        case Outcome::Unreadable:
            tell(ui, texts::kStopUnread, texts::kFailed, ui::Owner::None);
            return 1;
        case Outcome::Answered:
            break;
    }

    // SetAVTransportURI, first in the form renderers have always been sent, then with the
    // metadata escaped the standard way, then without metadata, for renderers that refuse
    // one or the other.
    Exchange setUri;
    std::string lastBody;
    for (MetadataForm form : {MetadataForm::Compact, MetadataForm::Standard, MetadataForm::Empty}) {
        std::string body = buildSetUriBody(item.url, item.title, item.type, form);
        // With nothing to escape in the URL the standard form is the first one again.
        if (body == lastBody) continue;
        setUri = connection.exchange(buildSetUriRequest(path, host, body));
        lastBody = std::move(body);
        if (accepted(setUri)) break;
        // A renderer that keeps silent or talks nonsense would do the same to the next form.
        if (setUri.outcome != Outcome::Answered && setUri.outcome != Outcome::Closed) break;
    }
    if (!accepted(setUri)) {
        // Play now would restart whatever the renderer had before, not what was pushed.
        tellFailure(ui, "SetAVTransportURI", failureOf(setUri));
        return 1;
    }

    const Exchange play = connection.exchange(buildPlayRequest(path, host));
    if (!accepted(play)) {
        tellFailure(ui, "Play", failureOf(play));
        return 1;
    }
    return 0;
}
