#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// SSDP: the search datagram and what a reply or announcement yields.

// The one search for AVTransport renderers, sent to 239.255.255.250:1900 (126 bytes). The
// spacing is as renderers have been seen to accept it: blanks after HOST: and MAN:, none
// after MX: and ST:.
inline constexpr std::string_view MSEARCH_REQUEST =
    "M-SEARCH * HTTP/1.1\r\n"
    "HOST: 239.255.255.250:1900\r\n"
    "MAN: \"ssdp:discover\"\r\n"
    "MX:3\r\n"
    "ST:urn:schemas-upnp-org:service:AVTransport:1\r\n"
    "\r\n";

inline constexpr std::size_t HOST_PORT_CAPACITY = 32;  // the record's hostPort, NUL included
inline constexpr std::size_t LAST_SEEN_CAPACITY = 200;

// A renderer as an SSDP datagram names it.
struct SsdpLocation {
    std::string hostPort;         // LOCATION URL after its first 7 characters, up to the next "/"
    std::string descriptionPath;  // from that "/" to the end of the line (query included)
};

// Reads one received datagram (exactly n bytes, no terminator needed). Returns nothing when
// it is to be ignored: no "AVTransport" in it, no LOCATION header holding "http" followed by a
// line end, or a host-and-port text that is empty or too long for the record. A URL without
// a path after its host gets the path "/".
std::optional<SsdpLocation> readSsdpDatagram(const char* data, std::size_t n);

// The per-worker memory of the last device that passed: true when hostPort is that device
// (the same text, as far as the memory holds); otherwise remembers hostPort and returns false.
// Only the whole text counts: a renderer at 192.168.1.2:80 is another device than one at
// 192.168.1.2:8080 on the same machine, and matching a part of the last one kept it out of
// the list whenever it answered right after that one.
class LastSeen {
  public:
    bool seenOrRemember(std::string_view hostPort);
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};
