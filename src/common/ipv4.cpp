/*
 * Converts dotted IPv4 text to and from a 32-bit number with the first part in the high byte, and
 * splits "host:port" text into address text and port. Text from formatIpv4 always parses back with
 * parseIpv4, while splitHostPort leaves the address text as given, unchecked.
 */
#include "common/ipv4.h"

#include <cstdint>
#include <cstdio>

bool parseIpv4(std::string_view text, std::uint32_t* address) {
    std::uint32_t result = 0;
    std::size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        std::size_t digits = 0;
        std::uint32_t value = 0;
        // At most three digits are read per part, so "1234.0.0.1" stops after "123" and then fails
        // at the '4' where a dot is required; leading zeros are accepted ("010" is 10).
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
            value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || value > 255) return false;
        result = (result << 8) | value;
    }
    if (i != text.size()) return false;
    // The output is written only on success, and a null pointer just validates the text.
    if (address) *address = result;
    return true;
}

std::string formatIpv4(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xff, (address >> 16) & 0xff,
                  (address >> 8) & 0xff, address & 0xff);
    return text;
}

HostAndPort splitHostPort(std::string_view hostPort) {
    HostAndPort r;
    const std::size_t colon = hostPort.find(':');
    r.address = std::string(hostPort.substr(0, colon));
    if (colon == std::string_view::npos) {
        r.port = 80;
        return r;
    }
    std::int32_t value = 0;
    for (std::size_t i = colon + 1; i < hostPort.size(); ++i) {
        const char c = hostPort[i];
        if (c < '0' || c > '9') break;
        if (value > (0x7fffffff - 9) / 10) break;  // far past any port; stop before overflow
        value = value * 10 + (c - '0');
    }
    // "host:" or "host:x" gives port 0, and "host:8080abc" gives 8080.
    r.port = value;
    return r;
}
