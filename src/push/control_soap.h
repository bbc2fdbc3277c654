#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The control requests of a renderer's playback (AVTransport) and sound (RenderingControl)
// services, and readers of their answers. Nothing here touches a socket.

enum class RendererService { AVTransport, RenderingControl, ConnectionManager };

// Version 1 of each service type: every later version still takes it.
inline constexpr std::string_view AVTRANSPORT_SERVICE_TYPE =
    "urn:schemas-upnp-org:service:AVTransport:1";
inline constexpr std::string_view RENDERING_CONTROL_SERVICE_TYPE =
    "urn:schemas-upnp-org:service:RenderingControl:1";
inline constexpr std::string_view CONNECTION_MANAGER_SERVICE_TYPE =
    "urn:schemas-upnp-org:service:ConnectionManager:1";

std::string_view serviceType(RendererService service);

// An argument of an action: its name and its value (plain text, escaped when the request is
// built). Renderers read the arguments in the order the action lists them.
using ControlArgument = std::pair<std::string_view, std::string>;

// The whole HTTP request (head and body) that asks the service at controlPath on hostPort to
// run action with these arguments.
std::string buildControlRequest(RendererService service, std::string_view action,
                                const std::vector<ControlArgument>& arguments,
                                std::string_view controlPath, std::string_view hostPort);

// Where a seek goes: a time in the track, or a time counted from the start of the media.
enum class SeekUnit { RelTime, AbsTime };

// The actions of instance 0, each built for controlPath on hostPort. Play asks for normal
// speed.
std::string pauseRequest(std::string_view controlPath, std::string_view hostPort);
std::string playRequest(std::string_view controlPath, std::string_view hostPort);
std::string stopRequest(std::string_view controlPath, std::string_view hostPort);
// seconds below 0 count as 0.
std::string seekRequest(SeekUnit unit, long long seconds, std::string_view controlPath,
                             std::string_view hostPort);
std::string getTransportInfoRequest(std::string_view controlPath, std::string_view hostPort);
std::string getPositionInfoRequest(std::string_view controlPath, std::string_view hostPort);
std::string getMediaInfoRequest(std::string_view controlPath, std::string_view hostPort);
std::string getCurrentTransportActionsRequest(std::string_view controlPath,
                                                   std::string_view hostPort);
// The Master channel's volume and mute. A volume outside 0..100 is taken as the nearest end.
std::string getVolumeRequest(std::string_view controlPath, std::string_view hostPort);
std::string setVolumeRequest(int volume, std::string_view controlPath,
                                  std::string_view hostPort);
std::string getMuteRequest(std::string_view controlPath, std::string_view hostPort);
std::string setMuteRequest(bool mute, std::string_view controlPath, std::string_view hostPort);

// The ConnectionManager's GetProtocolInfo: it takes no argument at all.
std::string getProtocolInfoRequest(std::string_view controlPath, std::string_view hostPort);

// "H:MM:SS" for a number of seconds (hours as many digits as they need; below 0 counts as 0).
std::string formatHms(long long seconds);

// Seconds in a time as renderers write it: "H:MM:SS" with one or more hour digits, one or two
// minute and second digits, an optional fraction (".5", ".000", or ".F0/F1") that is dropped,
// blanks around it. Anything else ("NOT_IMPLEMENTED", "-", empty) is no time.
std::optional<long long> parseHms(std::string_view text);

struct TransportInfo {
    std::string state;   // as sent: PLAYING, PAUSED_PLAYBACK, STOPPED, TRANSITIONING, ...
    std::string status;  // OK or ERROR_OCCURRED; empty when the answer has none
};

struct PositionInfo {
    std::optional<long long> positionSeconds;
    std::optional<long long> durationSeconds;
    std::string trackUri;
};

// The readers of the answers' bodies. A fault in a body is for readUpnpFault; these read
// only what an accepting answer carries and give "absent" for what it lacks.

// Absent when the answer names no transport state.
std::optional<TransportInfo> readTransportInfo(std::string_view body);
// The position in the track (its relative time, else its absolute time where a renderer
// counts only that), its duration and its URI, each as far as the answer tells.
PositionInfo readPositionInfo(std::string_view body);
// 0..100; a larger number reads as 100, anything not a number as absent.
std::optional<int> readVolume(std::string_view body);
// "1"/"0" or "true"/"false" in any letter case; anything else is absent.
std::optional<bool> readMute(std::string_view body);
// The actions the renderer takes now, as named ("Play", "Pause", "Seek", ...), in the order
// given, each once. Empty when the answer lists none.
std::vector<std::string> readTransportActions(std::string_view body);

// The protocolInfo entries of a GetProtocolInfo answer's Sink list, in the order given,
// without blanks around them and without empty ones. An entry's own commas are written "\,"
// and do not split it. Empty when the answer has no Sink.
std::vector<std::string> readSinkProtocols(std::string_view body);

// Whether one of the entries ("http-get:*:MIME:...") names an HLS playlist type in its third
// field (application/vnd.apple.mpegurl, application/x-mpegurl, audio/mpegurl,
// audio/x-mpegurl, letter case ignored).
bool protocolsNameHls(const std::vector<std::string>& protocols);
