#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// mDNS discovery of Whisperplay receivers (service type _amzn-wplay._tcp.local).

// The SRV question on the bare service type, unicast reply requested (40 bytes). Whisperplay
// receivers answer it.
inline constexpr std::array<std::uint8_t, 40> MDNS_QUERY = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // header
    0x0B, '_',  'a',  'm',  'z',  'n',  '-',  'w',  'p',  'l',  'a',  'y',   // _amzn-wplay
    0x04, '_',  't',  'c',  'p',                                             // _tcp
    0x05, 'l',  'o',  'c',  'a',  'l',  0x00,                                // local
    0x00, 0x21, 0x80, 0x01};                                                 // SRV, IN|QU

// The standard DNS-SD browse: a PTR question on the service type, unicast reply requested
// (40 bytes). Standard responders (avahi, zeroconf) answer this one, not the SRV question.
inline constexpr std::array<std::uint8_t, 40> MDNS_PTR_QUERY = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B, '_',
    'a',  'm',  'z',  'n',  '-',  'w',  'p',  'l',  'a',  'y',  0x04, '_',  't',  'c',
    'p',  0x05, 'l',  'o',  'c',  'a',  'l',  0x00, 0x00, 0x0C, 0x80, 0x01};

// A receiver as one reply describes it.
struct MdnsReceiver {
    std::string displayText;  // "a.b.c.d:port", or "a.b.c.d:" when the reply has no SRV
    std::string address;      // "a.b.c.d"
    int port = 0;             // 0 when the reply has no SRV
    std::string name;         // UTF-8 value of the TXT "n=" entry (whole); may be empty
};

// Reads one received datagram of n bytes as a DNS message. A reply is a receiver when one of
// its records is named for, or points to, _amzn-wplay._tcp.local. The address is the A record
// of the SRV target (else the first A record; with none the reply is ignored), the port is
// that SRV's, the name the "n=" entry of the TXT record of the SRV's instance. Datagrams of 50
// bytes or fewer are ignored (queries, including our own looped back). Records that run past
// the n bytes end the reading; names are followed through at most a few compression pointers
// and never loop.
std::optional<MdnsReceiver> readMdnsReply(const std::uint8_t* data, std::size_t n);
