#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// IPv4 addresses as text and as a number in host byte order (10.0.0.1 is 0x0A000001).

// Four decimal parts of 0 to 255, one to three digits each, nothing before or after.
bool parseIpv4(std::string_view text, std::uint32_t* address);
std::string formatIpv4(std::uint32_t address);

// hostPort split at its first ":": the address text and the decimal port (digits up to the
// first non-digit; 80, HTTP's default, when there is no ":").
struct HostAndPort {
    std::string address;
    int port = 0;
};
HostAndPort splitHostPort(std::string_view hostPort);
