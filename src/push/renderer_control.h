#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/device_record.h"
#include "push/control_exchange.h"
#include "push/control_soap.h"

// What a renderer says about its playback at one moment.
struct PlaybackStatus {
    // Why the renderer told nothing: GetTransportInfo failed (the other questions are then
    // not asked). Empty when it answered.
    std::optional<ControlFailure> failure;
    TransportInfo transport;
    PositionInfo position;
    // Absent where the renderer has no RenderingControl or did not tell.
    std::optional<int> volume;
    std::optional<bool> mute;
    // The actions the renderer offers now; absent when it does not say (it has no
    // GetCurrentTransportActions, or its answer listed nothing).
    std::optional<std::vector<std::string>> actions;

    bool answered() const { return !failure; }
    // True when the renderer offers action, or does not say what it offers.
    bool offers(std::string_view action) const;
};

// Timeouts of the questions asked once a second: shorter than a push's, whose answers wait for
// the renderer to check the media.
PushTimeouts pollTimeouts();

// The controls of one renderer, each one bounded control exchange (a new connection per
// request). Not thread-safe: one thread drives an instance.
class RendererControl {
  public:
    explicit RendererControl(DeviceFields fields, const PushTimeouts& actionTimeouts = {},
                             const PushTimeouts& statusTimeouts = pollTimeouts());

    const DeviceFields& fields() const { return fields_; }
    // Whether the description named a RenderingControl endpoint (volume and mute).
    bool hasRenderingControl() const;

    ControlResult pause();
    ControlResult play();
    ControlResult stop();
    // Seeks to seconds into the track (REL_TIME). A renderer that refuses that unit (710
    // "Seek mode not supported", 711 "Illegal seek target") is asked for ABS_TIME, and from then
    // on only that.
    ControlResult seek(long long seconds);
    ControlResult setVolume(int volume);  // 0..100, Master channel
    ControlResult setMute(bool mute);

    // GetTransportInfo, GetPositionInfo, GetCurrentTransportActions (until the renderer
    // refuses it once), then GetVolume and GetMute where there is RenderingControl. Stops at
    // the first question that goes unanswered.
    PlaybackStatus status();

  private:
    ControlResult transport(std::string_view action, const std::vector<ControlArgument>& args,
                            const PushTimeouts& timeouts);
    ControlResult sound(std::string_view action, const std::vector<ControlArgument>& args,
                        const PushTimeouts& timeouts);

    DeviceFields fields_;
    PushTimeouts actionTimeouts_;
    PushTimeouts statusTimeouts_;
    SeekUnit seekUnit_ = SeekUnit::RelTime;
    bool asksActions_ = true;
};

// True when the failure is the renderer refusing with this UPnP error code.
bool refusedWithCode(const ControlResult& result, int code);
