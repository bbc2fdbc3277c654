#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/device_record.h"

// Which device the user means by DEVICE.
namespace cli {

// A device as korv shows and matches it.
struct DeviceEntry {
    std::int32_t kind = 0;     // DEVICE_KIND_*
    std::string name;          // UTF-8; empty when the device told none
    std::string ip;            // dotted quad
    std::string address;       // ip:port
    std::string controlUrl;    // the AVTransport control URL; empty for receivers and unknown
};

// The entry of a record as discovery or a description filled it.
DeviceEntry deviceEntry(const DeviceFields& fields);

// "renderer" or "receiver" (for an unknown kind, "device").
std::string_view kindWord(std::int32_t kind);

struct DeviceQuery {
    enum class Kind {
        Name,            // a part of a name
        Address,         // ip, or ip:port when port is not 0
        DescriptionUrl,  // http://ip:port/path
        Invalid,         // an http:// URL that names no IPv4 description
    };
    Kind kind = Kind::Name;
    std::string text;      // as given
    std::string ip;        // Address, DescriptionUrl
    int port = 0;          // Address (0: any), DescriptionUrl
    std::string hostPort;  // DescriptionUrl: as it is sent in Host
    std::string path;      // DescriptionUrl
};

// An IPv4 address with or without a port is an address; http:// starts a description URL
// (read as korv add and the window read an address: discovery/address_probe.h); any other
// text is a part of a name.
DeviceQuery readDeviceQuery(std::string_view text);

struct DeviceMatch {
    // The matching entries' indexes: one when the device is found, several when the query
    // is ambiguous, none when nothing matches.
    std::vector<std::size_t> matches;
    bool found() const { return matches.size() == 1; }
};

// Names match by a part of them, letter case ignored (ASCII, Latin-1, Greek and Cyrillic); a
// name equal to the whole query wins over names that only contain it. Addresses match by
// the IP, or by IP and port when one is given.
DeviceMatch matchDevice(const std::vector<DeviceEntry>& devices, const DeviceQuery& query);

// The message for a query that matched none or several (the candidates one per line).
std::string matchProblem(const std::vector<DeviceEntry>& devices, const DeviceQuery& query,
                         const DeviceMatch& match);

}  // namespace cli
