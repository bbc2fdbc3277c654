#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/device_record.h"
#include "support/fake_renderer.h"

namespace fake {

// A renderer on loopback that keeps a playback state and answers the playback page's questions
// and commands from it, as a real one does: Play, Pause, Stop, Seek (REL_TIME or ABS_TIME),
// SetVolume and SetMute change the state; GetTransportInfo, GetPositionInfo, GetVolume, GetMute
// and GetCurrentTransportActions tell it. What it lacks or refuses is set up front.
class PlayingRenderer {
  public:
    static constexpr char kTransportPath[] = "/AVTransport/control";
    static constexpr char kSoundPath[] = "/RenderingControl/control";
    static constexpr char kConnectionPath[] = "/ConnectionManager/control";

    struct Options {
        bool renderingControl = true;  // the description names a RenderingControl endpoint
        // The answer to GetCurrentTransportActions; none: the action is refused (401).
        std::optional<std::string> actions = std::string("Play,Pause,Stop,Seek");
        // Actions refused with a UPnP error code; a Seek of one unit as "Seek:REL_TIME".
        std::map<std::string, int> faults;
        std::string state = "PLAYING";
        int positionSeconds = 83;
        int durationSeconds = 5400;
        // The Sink list GetProtocolInfo answers ("http-get:*:video/mp4:*,..."); none: the
        // description names no ConnectionManager.
        std::optional<std::string> sink;
    };

    explicit PlayingRenderer(Options options);
    PlayingRenderer() : PlayingRenderer(Options{}) {}

    // The record discovery would have made of it.
    RecordRef device() const;
    std::uint16_t port() const { return fake_.port(); }

    // From now on every request is held without an answer (or answered again).
    void setSilent(bool silent);

    std::string state();
    int positionSeconds();
    int volume();
    bool muted();
    // The actions asked for, in order, and each Seek's unit.
    std::vector<std::string> actions() { return fake_.actions(); }
    std::vector<std::string> seekUnits();
    // The URI of each SetAVTransportURI, in order.
    std::vector<std::string> uris();
    // When each request arrived whole, with its action, in order.
    using Arrival = std::pair<std::string, std::chrono::steady_clock::time_point>;
    std::vector<Arrival> arrivals();

  private:
    ControlReply reply(const ControlRequest& request);

    std::mutex mutex_;
    Options options_;
    bool silent_ = false;
    int volume_ = 20;
    bool muted_ = false;
    std::vector<std::string> seekUnits_;
    std::vector<std::string> uris_;
    std::vector<Arrival> arrivals_;
    FakeRenderer fake_;  // last: it answers from the fields above
};

}  // namespace fake
