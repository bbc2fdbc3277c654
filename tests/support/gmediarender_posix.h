#pragma once

#include <string>

#include "support/netns_posix.h"

// A real UPnP AVTransport renderer (Debian's gmediarender) in the tv namespace of a pair,
// playing into GStreamer fakesinks so it needs no screen or sound card.
namespace peers {

struct GmediarenderOptions {
    std::string friendlyName = "Living Room";
    std::string uuid = "5c1f4a2e-7b3d-4e8a-9f10-2a6b8c0d4e71";
    int port = 49494;
};

class Gmediarender {
  public:
    Gmediarender() = default;
    ~Gmediarender() { stop(); }
    Gmediarender(const Gmediarender&) = delete;
    Gmediarender& operator=(const Gmediarender&) = delete;

    // Starts it on the tv side's veth and waits (at most readyTimeoutMs) until its HTTP
    // server answers from the pc side. On failure the process is stopped and error() says
    // why (with the renderer's log).
    bool start(const netns::NamespacePair& pair, const GmediarenderOptions& options = {},
               int readyTimeoutMs = 15000);
    void stop() { process_.stop(); }
    bool running() { return process_.running(); }

    const std::string& error() const { return error_; }
    std::string log() const { return process_.log(); }
    const GmediarenderOptions& options() const { return options_; }

  private:
    netns::Process process_;
    GmediarenderOptions options_;
    std::string error_;
};

// True when the gmediarender program is installed.
bool gmediarenderAvailable();

}  // namespace peers
