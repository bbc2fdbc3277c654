/*
 * Builds the SOAP control requests for the AVTransport, RenderingControl and ConnectionManager
 * services and reads the values out of their answers. Every request goes through
 * buildControlRequest, which writes the envelope with escaped argument values and wraps it in an
 * HTTP POST whose Content-Length is the body's size in bytes. The per-action builders only choose
 * the service, the action name and the arguments, with instance 0. The readers find elements with
 * findElementText and turn their text into times, volume, mute, action lists and protocol lists.
 * Text that does not fit gives nothing rather than a guess.
 */
#include "push/control_soap.h"

#include <algorithm>

#include "common/strings.h"
#include "push/avtransport_soap.h"
#include "push/soap_answer.h"

namespace {

constexpr std::string_view INSTANCE_ID = "InstanceID";
constexpr std::string_view MASTER_CHANNEL = "Master";

// Most actions take nothing but the instance; the sound ones name the channel as well.
std::string instanceOnly(RendererService service, std::string_view action,
                         std::string_view controlPath, std::string_view hostPort) {
    return buildControlRequest(service, action, {{INSTANCE_ID, "0"}}, controlPath, hostPort);
}

std::string masterChannel(std::string_view action, std::vector<ControlArgument> more,
                          std::string_view controlPath, std::string_view hostPort) {
    std::vector<ControlArgument> arguments = {{INSTANCE_ID, "0"}, {"Channel", std::string(MASTER_CHANNEL)}};
    // The action's own arguments follow, so InstanceID and Channel always come first.
    arguments.insert(arguments.end(), more.begin(), more.end());
    return buildControlRequest(RendererService::RenderingControl, action, arguments, controlPath,
                               hostPort);
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
}

// A number of one or two digits below 60, as minutes and seconds are written.
std::optional<long long> sixtieths(std::string_view text) {
    if (text.size() > 2 || !allDigits(text)) return std::nullopt;
    const auto v = parseUnsigned(text);
    if (!v || *v >= 60) return std::nullopt;
    return static_cast<long long>(*v);
}

// A fraction after the seconds: digits, or digits/digits.
bool isFraction(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return allDigits(text);
    return allDigits(text.substr(0, slash)) && allDigits(text.substr(slash + 1));
}

}  // namespace

// AVTransport, and any value outside the named cases, falls through to the AVTransport type.
std::string_view serviceType(RendererService service) {
    switch (service) {
        case RendererService::RenderingControl:
            return RENDERING_CONTROL_SERVICE_TYPE;
        case RendererService::ConnectionManager:
            return CONNECTION_MANAGER_SERVICE_TYPE;
        case RendererService::AVTransport:
            break;
    }
    return AVTRANSPORT_SERVICE_TYPE;
}

// Only argument values are escaped; names and the action go in as given, so they must already be
// valid element names. The SOAPAction header is the quoted service type, '#' and action, e.g.
// "<type>#Play".
std::string buildControlRequest(RendererService service, std::string_view action,
                                const std::vector<ControlArgument>& arguments,
                                std::string_view controlPath, std::string_view hostPort) {
    const std::string_view type = serviceType(service);
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"";
    body.append(SOAP_ENVELOPE_URI).append("\" s:encodingStyle=\"").append(SOAP_ENCODING_URI);
    body.append("\"><s:Body><u:").append(action).append(" xmlns:u=\"").append(type).append("\">");
    for (const auto& [name, value] : arguments) {
        body.append("<").append(name).append(">").append(escapeXmlText(value));
        body.append("</").append(name).append(">");
    }
    body.append("</u:").append(action).append("></s:Body></s:Envelope>");

    std::string request = "POST ";
    request.append(controlPath).append(" HTTP/1.1\r\nHost: ").append(hostPort);
    request.append("\r\nSOAPAction: \"").append(type).append("#").append(action);
    request.append("\"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: ");
    // Content-Length is the body's size in bytes, taken after escaping, so UTF-8 and entities are
    // counted as sent.
    request.append(std::to_string(body.size())).append("\r\n\r\n");
    return request + body;
}

std::string pauseRequest(std::string_view controlPath, std::string_view hostPort) {
    return instanceOnly(RendererService::AVTransport, "Pause", controlPath, hostPort);
}

std::string playRequest(std::string_view controlPath, std::string_view hostPort) {
    return buildControlRequest(RendererService::AVTransport, "Play",
                               {{INSTANCE_ID, "0"}, {"Speed", "1"}}, controlPath, hostPort);
}

std::string stopRequest(std::string_view controlPath, std::string_view hostPort) {
    return instanceOnly(RendererService::AVTransport, "Stop", controlPath, hostPort);
}

std::string seekRequest(SeekUnit unit, long long seconds, std::string_view controlPath,
                        std::string_view hostPort) {
    // Any unit other than AbsTime is sent as REL_TIME.
    const char* unitName = unit == SeekUnit::AbsTime ? "ABS_TIME" : "REL_TIME";
    return buildControlRequest(RendererService::AVTransport, "Seek",
                               {{INSTANCE_ID, "0"}, {"Unit", unitName}, {"Target", formatHms(seconds)}},
                               controlPath, hostPort);
}

std::string getTransportInfoRequest(std::string_view controlPath, std::string_view hostPort) {
    return instanceOnly(RendererService::AVTransport, "GetTransportInfo", controlPath, hostPort);
}

std::string getPositionInfoRequest(std::string_view controlPath, std::string_view hostPort) {
    return instanceOnly(RendererService::AVTransport, "GetPositionInfo", controlPath, hostPort);
}

std::string getMediaInfoRequest(std::string_view controlPath, std::string_view hostPort) {
    return instanceOnly(RendererService::AVTransport, "GetMediaInfo", controlPath, hostPort);
}

std::string getCurrentTransportActionsRequest(std::string_view controlPath,
                                              std::string_view hostPort) {
    return instanceOnly(RendererService::AVTransport, "GetCurrentTransportActions", controlPath,
                        hostPort);
}

std::string getVolumeRequest(std::string_view controlPath, std::string_view hostPort) {
    return masterChannel("GetVolume", {}, controlPath, hostPort);
}

std::string setVolumeRequest(int volume, std::string_view controlPath, std::string_view hostPort) {
    // E.g. 150 is sent as 100 and -5 as 0.
    const int v = std::clamp(volume, 0, 100);
    return masterChannel("SetVolume", {{"DesiredVolume", std::to_string(v)}}, controlPath,
                         hostPort);
}

std::string getMuteRequest(std::string_view controlPath, std::string_view hostPort) {
    return masterChannel("GetMute", {}, controlPath, hostPort);
}

std::string setMuteRequest(bool mute, std::string_view controlPath, std::string_view hostPort) {
    return masterChannel("SetMute", {{"DesiredMute", mute ? "1" : "0"}}, controlPath, hostPort);
}

std::string getProtocolInfoRequest(std::string_view controlPath, std::string_view hostPort) {
    return buildControlRequest(RendererService::ConnectionManager, "GetProtocolInfo", {},
                               controlPath, hostPort);
}

// E.g. 3725 gives "1:02:05". Hours are neither padded nor wrapped (90000 gives "25:00:00"), and
// negative input gives "0:00:00".
std::string formatHms(long long seconds) {
    const long long s = std::max(seconds, 0LL);
    const long long minutes = s / 60 % 60;
    const long long rest = s % 60;
    return std::to_string(s / 3600) + (minutes < 10 ? ":0" : ":") + std::to_string(minutes) +
           (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

// E.g. " 1:02:05.500 " gives 3725: the fraction is checked, then dropped, not rounded. "1:2:3"
// gives 3723. "1:60:00", ":01:02", a third colon (which leaves a colon in the seconds) and text
// such as "NOT_IMPLEMENTED" give nothing.
std::optional<long long> parseHms(std::string_view text) {
    text = trimWhitespace(text);
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::string_view hours = text.substr(0, first);
    const std::string_view minutes = text.substr(first + 1, second - first - 1);
    std::string_view seconds = text.substr(second + 1);
    const std::size_t dot = seconds.find('.');
    if (dot != std::string_view::npos) {
        if (!isFraction(seconds.substr(dot + 1))) return std::nullopt;
        seconds = seconds.substr(0, dot);
    }
    // Nine hour digits are years of media; more would only risk an overflow.
    if (hours.size() > 9 || !allDigits(hours)) return std::nullopt;
    const auto h = parseUnsigned(hours);
    const auto m = sixtieths(minutes);
    const auto s = sixtieths(seconds);
    if (!h || !m || !s) return std::nullopt;
    return static_cast<long long>(*h) * 3600 + *m * 60 + *s;
}

std::optional<TransportInfo> readTransportInfo(std::string_view body) {
    const auto state = findElementText(body, "CurrentTransportState");
    // A missing or empty state gives nothing. A missing status only leaves the status empty.
    if (!state || state->empty()) return std::nullopt;
    TransportInfo info;
    info.state = *state;
    info.status = findElementText(body, "CurrentTransportStatus").value_or("");
    return info;
}

PositionInfo readPositionInfo(std::string_view body) {
    const auto timeIn = [&](std::string_view element) -> std::optional<long long> {
        const auto text = findElementText(body, element);
        return text ? parseHms(*text) : std::nullopt;
    };
    PositionInfo info;
    // AbsTime is used only when RelTime is missing or does not parse. Each field is missing on its
    // own, without failing the others.
    info.positionSeconds = timeIn("RelTime");
    if (!info.positionSeconds) info.positionSeconds = timeIn("AbsTime");
    info.durationSeconds = timeIn("TrackDuration");
    info.trackUri = findElementText(body, "TrackURI").value_or("");
    return info;
}

std::optional<int> readVolume(std::string_view body) {
    const auto text = findElementText(body, "CurrentVolume");
    // A sign, blank or other non-digit gives nothing; a value above 100 (e.g. "250") reads as 100.
    if (!text || !allDigits(*text)) return std::nullopt;
    // Digits too many to count are still more than the most there is.
    return static_cast<int>(std::min<std::uint64_t>(parseUnsigned(*text).value_or(100), 100));
}

std::optional<bool> readMute(std::string_view body) {
    const auto text = findElementText(body, "CurrentMute");
    if (!text) return std::nullopt;
    // "1", "0" and true/false in any case are read; anything else, e.g. "yes", gives nothing.
    if (*text == "1" || equalsIgnoringCase(*text, "true")) return true;
    if (*text == "0" || equalsIgnoringCase(*text, "false")) return false;
    return std::nullopt;
}

std::vector<std::string> readTransportActions(std::string_view body) {
    std::vector<std::string> actions;
    const auto text = findElementText(body, "Actions");
    if (!text) return actions;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        // E.g. "Play, Stop,,Play" gives Play and Stop: items are trimmed, empty ones dropped, and
        // repeats kept once in first-seen order.
        const std::string_view item = trimWhitespace(rest.substr(0, comma));
        if (!item.empty() && std::find(actions.begin(), actions.end(), item) == actions.end())
            actions.emplace_back(item);
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    return actions;
}

std::vector<std::string> readSinkProtocols(std::string_view body) {
    std::vector<std::string> protocols;
    const auto text = findElementText(body, "Sink");
    if (!text) return protocols;
    std::string entry;
    const auto keep = [&] {
        const std::string_view trimmed = trimWhitespace(entry);
        if (!trimmed.empty()) protocols.emplace_back(trimmed);
        entry.clear();
    };
    for (std::size_t i = 0; i < text->size(); ++i) {
        const char c = (*text)[i];
        // A backslash before a comma keeps the comma inside the entry, e.g. "a\,b,c" gives "a,b"
        // and "c". Any other backslash stays as it is.
        if (c == '\\' && i + 1 < text->size() && (*text)[i + 1] == ',') {
            entry.push_back(',');
            ++i;
        } else if (c == ',') {
            keep();
        } else {
            entry.push_back(c);
        }
    }
    // Flushes the entry after the last comma; an empty or blank Sink yields an empty list.
    keep();
    return protocols;
}

bool protocolsNameHls(const std::vector<std::string>& protocols) {
    static constexpr std::string_view HLS_TYPES[] = {
        "application/vnd.apple.mpegurl", "application/x-mpegurl", "audio/mpegurl",
        "audio/x-mpegurl"};
    for (const std::string& entry : protocols) {
        // protocol:network:contentFormat:additionalInfo
        const std::size_t first = entry.find(':');
        if (first == std::string::npos) continue;
        const std::size_t second = entry.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::size_t third = entry.find(':', second + 1);
        const std::string_view format = trimWhitespace(std::string_view(entry).substr(
            second + 1, third == std::string::npos ? std::string::npos : third - second - 1));
        for (const std::string_view type : HLS_TYPES)
            if (equalsIgnoringCase(format, type)) return true;
    }
    return false;
}
