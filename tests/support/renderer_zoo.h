#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_renderer.h"

// Renderers of other UPnP stacks over real loopback sockets: each serves its description
// (at DESCRIPTION_PATH) and answers control requests the way its kind describes itself.
namespace zoo {

inline constexpr char DESCRIPTION_PATH[] = "/dev/desc.xml";

enum class Kind {
    AvVersion2,           // MediaRenderer:2, AVTransport:2, RenderingControl:2
    RelativeWithUrlBase,  // UPnP 1.0: relative control URL and a URLBase
    RelativeNoUrlBase,    // UPnP 1.0: relative control URL against the description's URL
    ControlOnOtherPort,   // an absolute control URL naming another port of the machine
    NoControlUrl,         // an AVTransport service without a control URL
};

struct Renderer {
    Kind kind;
    const char* what;
    std::string nameUtf8;
    // Where the pushes must go: the control endpoint's "127.0.0.1:port" and request target.
    std::string controlHostPort;
    std::string controlPath;
    std::string hostPort;  // the description's

    // The requests each endpoint received.
    std::vector<fake::ControlRequest> descriptionRequests();
    std::vector<fake::ControlRequest> controlRequests();

    std::unique_ptr<fake::FakeRenderer> web;      // description, and control when it is here
    std::unique_ptr<fake::FakeRenderer> control;  // the control endpoint on another port
    std::atomic<std::uint16_t> webPort{0};
};

// A renderer of that kind listening on loopback.
std::unique_ptr<Renderer> start(Kind kind);

inline const Kind ALL_KINDS[] = {Kind::AvVersion2, Kind::RelativeWithUrlBase,
                                 Kind::RelativeNoUrlBase, Kind::ControlOnOtherPort,
                                 Kind::NoControlUrl};

}  // namespace zoo
