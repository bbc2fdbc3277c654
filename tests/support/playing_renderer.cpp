/*
 * Acts as a fake media renderer for tests. fake_ serves control requests and hands each one to
 * reply, which records it and answers from state kept under mutex_. That state starts from Options
 * (transport state, position, faults, actions, sink) and is changed by the control actions
 * themselves, so a Play followed by GetTransportInfo reports PLAYING. The accessors copy the state
 * under the same lock, so tests can read it while requests are being served.
 */
#include "support/playing_renderer.h"

#include "push/control_soap.h"

namespace fake {

namespace {

// The text of <name> in a request body; empty when absent.
std::string argument(const std::string& body, const std::string& name) {
    // Matches only the exact tag <name>, and only its first occurrence in the body.
    const std::size_t open = body.find("<" + name + ">");
    if (open == std::string::npos) return {};
    // Skips the opening tag: for Unit, open plus 4 plus the two angle brackets lands just after
    // <Unit>.
    const std::size_t start = open + name.size() + 2;
    const std::size_t end = body.find("</" + name + ">", start);
    // A missing closing tag also gives an empty string.
    return end == std::string::npos ? std::string() : body.substr(start, end - start);
}

std::string tag(const std::string& name, const std::string& value) {
    return "<" + name + ">" + value + "</" + name + ">";
}

}  // namespace

PlayingRenderer::PlayingRenderer(Options options)
    : options_(std::move(options)), fake_([this](const ControlRequest& r) { return reply(r); }) {}

RecordRef PlayingRenderer::device() const {
    RecordRef record = loopbackDevice(DEVICE_KIND_AVTRANSPORT, fake_.port(), kTransportPath);
    record->setFriendlyName(u"Playing TV");
    // The extra service paths are set only when the options enable them.
    if (options_.renderingControl) record->setRenderingControl("", kSoundPath);
    if (options_.sink) record->setConnectionManager("", kConnectionPath);
    return record;
}

void PlayingRenderer::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

std::string PlayingRenderer::state() {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_.state;
}

int PlayingRenderer::positionSeconds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_.positionSeconds;
}

int PlayingRenderer::volume() {
    std::lock_guard<std::mutex> lock(mutex_);
    return volume_;
}

bool PlayingRenderer::muted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return muted_;
}

std::vector<std::string> PlayingRenderer::seekUnits() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seekUnits_;
}

std::vector<std::string> PlayingRenderer::uris() {
    std::lock_guard<std::mutex> lock(mutex_);
    return uris_;
}

std::vector<PlayingRenderer::Arrival> PlayingRenderer::arrivals() {
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
}

ControlReply PlayingRenderer::reply(const ControlRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Every request is recorded with its arrival time, including those held silently and those
    // refused.
    arrivals_.emplace_back(request.action, std::chrono::steady_clock::now());
    if (silent_) {
        ControlReply r;
        r.then = ControlReply::Then::HoldSilently;
        return r;
    }
    const std::string& a = request.action;
    const std::string unit = argument(request.body, "Unit");
    // The seek unit is recorded before the fault check, so a refused Seek still shows in
    // seekUnits().
    if (a == "Seek") seekUnits_.push_back(unit);
    // Faults are looked up by action alone, then by action and unit, so a key such as
    // Seek:REL_TIME refuses only seeks in that unit.
    for (const std::string& key : {a, a + ":" + unit}) {
        const auto fault = options_.faults.find(key);
        if (fault != options_.faults.end())
            return FakeRenderer::fault(fault->second, "Refused by the test");
    }
    if (a == "SetAVTransportURI") {
        uris_.push_back(argument(request.body, "CurrentURI"));
    } else if (a == "Play") {
        options_.state = "PLAYING";
    } else if (a == "Pause") {
        options_.state = "PAUSED_PLAYBACK";
    } else if (a == "Stop") {
        options_.state = "STOPPED";
        options_.positionSeconds = 0;
    } else if (a == "Seek") {
        options_.positionSeconds =
            static_cast<int>(parseHms(argument(request.body, "Target")).value_or(0));
    } else if (a == "SetVolume") {
        // The leading "0" makes an empty value read as 0; "35" reads as 035, that is 35.
        volume_ = std::stoi("0" + argument(request.body, "DesiredVolume"));
        return FakeRenderer::answer(a, "", "RenderingControl");
    } else if (a == "SetMute") {
        // Only the text 1 mutes; anything else, including true, unmutes.
        muted_ = argument(request.body, "DesiredMute") == "1";
        return FakeRenderer::answer(a, "", "RenderingControl");
    } else if (a == "GetTransportInfo") {
        return FakeRenderer::answer(a, tag("CurrentTransportState", options_.state) +
                                           tag("CurrentTransportStatus", "OK") +
                                           tag("CurrentSpeed", "1"));
    } else if (a == "GetPositionInfo") {
        return FakeRenderer::answer(
            a, tag("Track", "1") + tag("TrackDuration", formatHms(options_.durationSeconds)) +
                   tag("TrackURI", "http://127.0.0.1/a.mp4") +
                   tag("RelTime", formatHms(options_.positionSeconds)) +
                   tag("AbsTime", "NOT_IMPLEMENTED"));
    } else if (a == "GetCurrentTransportActions") {
        // Without configured actions, the renderer answers with fault 401, as if the action did
        // not exist.
        if (!options_.actions) return FakeRenderer::fault(401, "Invalid Action");
        return FakeRenderer::answer(a, tag("Actions", *options_.actions));
    } else if (a == "GetVolume") {
        return FakeRenderer::answer(a, tag("CurrentVolume", std::to_string(volume_)),
                                    "RenderingControl");
    } else if (a == "GetProtocolInfo" && options_.sink) {
        return FakeRenderer::answer(a, tag("Source", "") + tag("Sink", *options_.sink),
                                    "ConnectionManager");
    } else if (a == "GetMute") {
        return FakeRenderer::answer(a, tag("CurrentMute", muted_ ? "1" : "0"),
                                    "RenderingControl");
    }
    // Actions that change state (SetAVTransportURI, Play, Pause, Stop, Seek) and any unknown
    // action end here with a plain success reply.
    return FakeRenderer::ok(a);
}

}  // namespace fake
