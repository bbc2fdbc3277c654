/*
 * Sends UPnP control requests to one renderer, each built from the stored device fields for its
 * AVTransport or RenderingControl target. Actions use the action timeouts. status chains queries
 * with the status timeouts and returns what it learned before the first unanswered one. Two
 * members carry state from call to call. seekUnit_ switches to absolute time once a renderer
 * accepts it after refusing relative time. asksActions_ turns off for good once
 * GetCurrentTransportActions is refused.
 */
#include "push/renderer_control.h"

#include <algorithm>
#include <utility>

#include "common/strings.h"
#include "push/control_connection.h"

namespace {

using Builder = std::string (*)(std::string_view controlPath, std::string_view hostPort);

ControlResult send(const ControlTarget& target, const std::string& request,
                   const PushTimeouts& timeouts) {
    return sendControlRequest(target, request, timeouts);
}

}  // namespace

bool PlaybackStatus::offers(std::string_view action) const {
    // No list means the renderer did not say, so every action counts as offered; otherwise the
    // match ignores letter case.
    if (!actions) return true;
    return std::any_of(actions->begin(), actions->end(),
                       [&](const std::string& a) { return equalsIgnoringCase(a, action); });
}

PushTimeouts pollTimeouts() {
    PushTimeouts t;
    t.connectMs = 2000;
    t.sendMs = 2000;
    t.answerMs = 3000;
    return t;
}

// The fault's errorCode is trimmed and compared as text with the code in decimal: " 711 " matches
// 711, while "0711" does not.
bool refusedWithCode(const ControlResult& result, int code) {
    return result.failure && result.failure->kind == ControlFailure::Kind::Refused &&
           trimWhitespace(result.failure->fault.errorCode) == std::to_string(code);
}

RendererControl::RendererControl(DeviceFields fields, const PushTimeouts& actionTimeouts,
                                 const PushTimeouts& statusTimeouts)
    : fields_(std::move(fields)), actionTimeouts_(actionTimeouts), statusTimeouts_(statusTimeouts) {}

bool RendererControl::hasRenderingControl() const {
    return !fields_.renderingControlPath.empty();
}

ControlResult RendererControl::pause() {
    const ControlTarget t = avTransportTarget(fields_);
    return send(t, pauseRequest(t.path, t.host), actionTimeouts_);
}

ControlResult RendererControl::play() {
    const ControlTarget t = avTransportTarget(fields_);
    return send(t, playRequest(t.path, t.host), actionTimeouts_);
}

ControlResult RendererControl::stop() {
    const ControlTarget t = avTransportTarget(fields_);
    return send(t, stopRequest(t.path, t.host), actionTimeouts_);
}

ControlResult RendererControl::seek(long long seconds) {
    const ControlTarget t = avTransportTarget(fields_);
    ControlResult r = send(t, seekRequest(seekUnit_, seconds, t.path, t.host), actionTimeouts_);
    // Only a refusal in relative time tries the other unit; once seekUnit_ is AbsTime, a refusal
    // is returned as it is.
    if (seekUnit_ == SeekUnit::RelTime && (refusedWithCode(r, 710) || refusedWithCode(r, 711))) {
        ControlResult abs =
            send(t, seekRequest(SeekUnit::AbsTime, seconds, t.path, t.host), actionTimeouts_);
        // The unit changes only on success, so a renderer that refuses both units is asked in
        // relative time first on every later seek.
        if (abs.ok()) seekUnit_ = SeekUnit::AbsTime;
        // A retry that fails other than by refusal (no connection, no answer) is returned, and so
        // is a success; only a second refusal falls back to r.
        if (abs.ok() || !abs.failure || abs.failure->kind != ControlFailure::Kind::Refused)
            return abs;
        // Refused both ways: the first refusal says more about what the renderer wanted.
    }
    return r;
}

ControlResult RendererControl::setVolume(int volume) {
    const ControlTarget t = renderingControlTarget(fields_);
    return send(t, setVolumeRequest(volume, t.path, t.host), actionTimeouts_);
}

ControlResult RendererControl::setMute(bool mute) {
    const ControlTarget t = renderingControlTarget(fields_);
    return send(t, setMuteRequest(mute, t.path, t.host), actionTimeouts_);
}

PlaybackStatus RendererControl::status() {
    PlaybackStatus s;
    const ControlTarget av = avTransportTarget(fields_);
    const auto ask = [&](const ControlTarget& t, Builder build) {
        return send(t, build(t.path, t.host), statusTimeouts_);
    };
    // A refusal still counts as an answer, since the renderer was reached, so the later questions
    // are still asked.
    const auto unanswered = [](const ControlResult& r) {
        return r.failure && r.failure->kind != ControlFailure::Kind::Refused;
    };

    const ControlResult info = ask(av, getTransportInfoRequest);
    std::optional<TransportInfo> transport;
    if (info.ok()) transport = readTransportInfo(info.body);
    // Any failure here ends the poll with only failure set, and answered() then reports false.
    // This includes an accepted answer whose body yields no transport state.
    if (!transport) {
        if (info.failure) {
            s.failure = info.failure;
        } else {
            // Accepted, yet no state in it: as good as no answer for a status.
            s.failure = ControlFailure{};
            s.failure->kind = ControlFailure::Kind::Unreadable;
        }
        return s;
    }
    s.transport = *transport;

    const ControlResult position = ask(av, getPositionInfoRequest);
    if (position.ok()) s.position = readPositionInfo(position.body);
    // A refused position leaves s.position at its default, and the poll goes on.
    if (unanswered(position)) return s;

    if (asksActions_) {
        const ControlResult actions = ask(av, getCurrentTransportActionsRequest);
        if (actions.ok()) {
            std::vector<std::string> list = readTransportActions(actions.body);
            // An empty list stays absent, so offers() keeps allowing every action.
            if (!list.empty()) s.actions = std::move(list);
        } else if (actions.failure->kind == ControlFailure::Kind::Refused) {
            // No such action here: stop asking.
            asksActions_ = false;
        } else {
            // A timeout or unreadable answer ends this poll without turning the question off for
            // the next one.
            return s;
        }
    }

    // Without a RenderingControl path, volume and mute stay absent.
    if (!hasRenderingControl()) return s;
    const ControlTarget rc = renderingControlTarget(fields_);
    const ControlResult volume = ask(rc, getVolumeRequest);
    if (volume.ok()) s.volume = readVolume(volume.body);
    if (unanswered(volume)) return s;
    const ControlResult mute = ask(rc, getMuteRequest);
    if (mute.ok()) s.mute = readMute(mute.body);
    return s;
}
