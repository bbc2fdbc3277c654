
#include "common/ipv4.h"
#include "common/texts.h"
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
        std::string body = buildSetUriBody(item.url, item.title, item.type, form, item.subtitleUrl);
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
