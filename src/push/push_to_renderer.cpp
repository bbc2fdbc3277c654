#include <algorithm>

#include "common/ipv4.h"
#include "common/texts.h"
#include "common/utf.h"
#include "platform/codepage.h"
#include "platform/socket.h"
#include "push/avtransport_soap.h"
#include "push/control_connection.h"
#include "push/push.h"

namespace {

bool accepted(const ControlExchange& x) {
    return x.outcome == ControlOutcome::Answered && !judgeControlAnswer(x.answer);
}

// A push that ends with a message to the user.
RendererPushOutcome told(const char* text, const char* caption, ui::Owner owner) {
    RendererPushOutcome outcome;
    outcome.result = 1;
    ui::MessageBoxCall call;
    call.text = text;
    if (caption) call.caption = caption;
    call.owner = owner;
    outcome.message = std::move(call);
    return outcome;
}

RendererPushOutcome refused(std::string_view action, const ControlFailure& failure) {
    RendererPushOutcome outcome =
        told(describeControlFailure(action, failure).c_str(), texts::kFailed, ui::Owner::MainWindow);
    outcome.failure = failure;
    return outcome;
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
    const RendererPushOutcome outcome = pushToRendererQuietly(record, item, timeouts);
    if (outcome.message) ui.messageBox(*outcome.message);
    return outcome.result;
}

RendererPushOutcome pushToRendererQuietly(const DeviceRecord& record, const PushItem& item,
                                          const PushTimeouts& timeouts) {
    RendererPushOutcome unreachable;
    unreachable.result = -1;
    const ControlTarget target = avTransportTarget(record.snapshot());
    // A request with an empty target is no request: the renderer would only answer 400.
    if (target.path.empty()) {
        return told(texts::kNoControlAddress, texts::kFailed, ui::Owner::MainWindow);
    }
    const HostAndPort& control = target.connectTo;
    const std::string_view host = target.host;

    net::NetworkingScope networking;
    if (!networking.ok()) {
        return told(texts::kNetworkStartupFailed, texts::kNetworkStartupCaption, ui::Owner::None);
    }
    net::NetError error = net::NetError::None;
    net::Socket socket = net::Socket::tcp(&error);
    if (!socket.valid()) {
        return told(texts::kSocketCreationFailed, nullptr, ui::Owner::None);
    }
    net::Endpoint endpoint;
    endpoint.port = static_cast<std::uint16_t>(control.port & 0xFFFF);
    if (!parseIpv4(control.address, &endpoint.address)) return unreachable;
    ControlConnection connection(endpoint, timeouts);
    if (connection.open(std::move(socket)) != net::NetError::None) return unreachable;

    const std::string_view path = target.path;

    // Stop. Renderers refuse it when nothing is loaded (701), which is no reason to give up;
    // only a renderer that cannot take or answer the request ends the push here.
    const ControlExchange stop = connection.exchange(buildStopRequest(path, host));
    switch (stop.outcome) {
        case ControlOutcome::SendFailed:
        case ControlOutcome::Unreachable:
            return told(texts::kStopSendFailed, texts::kStopSendCaption, ui::Owner::None);
        case ControlOutcome::Closed:
            return told(texts::kStopClosed, texts::kFailed, ui::Owner::None);
        case ControlOutcome::NoAnswer:
        case ControlOutcome::Unreadable:
            return told(texts::kStopUnread, texts::kFailed, ui::Owner::None);
        case ControlOutcome::Answered:
            break;
    }

    // SetAVTransportURI, first in the form renderers have always been sent, then with the
    // metadata escaped the standard way, then without metadata, for renderers that refuse
    // one or the other.
    ControlExchange setUri;
    std::string lastBody;
    for (MetadataForm form : {MetadataForm::Compact, MetadataForm::Standard, MetadataForm::Empty}) {
        std::string body = buildSetUriBody(item.url, item.title, item.type, form);
        // With nothing to escape in the URL the standard form is the first one again.
        if (body == lastBody) continue;
        setUri = connection.exchange(buildSetUriRequest(path, host, body));
        lastBody = std::move(body);
        if (accepted(setUri)) break;
        // A renderer that keeps silent or talks nonsense would do the same to the next form.
        if (setUri.outcome != ControlOutcome::Answered && setUri.outcome != ControlOutcome::Closed) break;
    }
    if (!accepted(setUri)) {
        // Play now would restart whatever the renderer had before, not what was pushed.
        return refused("SetAVTransportURI", controlFailureOf(setUri));
    }

    const ControlExchange play = connection.exchange(buildPlayRequest(path, host));
    if (!accepted(play)) {
        return refused("Play", controlFailureOf(play));
    }
    return {};
}
