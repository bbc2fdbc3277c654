#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/device_record.h"
#include "discovery/options.h"

// Adding a device by its address, for networks where multicast does not pass (guest Wi-Fi,
// isolated clients, two routers): the same devices a search finds, asked directly.

// What the user typed: "IP", "IP:PORT" or a description URL "http://IP:PORT/PATH".
struct AddressQuery {
    enum class Kind { Ip, IpPort, Url, Invalid };
    Kind kind = Kind::Invalid;
    std::string ip;        // dotted quad
    int port = 0;          // IpPort, Url
    std::string hostPort;  // IpPort, Url: as sent in Host
    std::string path;      // Url
};

// Blanks around the text are ignored. A host name is Invalid: it could not be asked without
// a name server, which the networks this is for often lack too.
AddressQuery readAddressQuery(std::string_view text);

// Where renderers usually keep their description, tried in this order when an address alone
// answers neither the unicast M-SEARCH nor the mDNS query (some answer no unicast search), and
// for an address with a port, the paths of this table on that port:
//   49152 /description.xml       libupnp renderers (many TVs, gmediarender's default range)
//   49494 /description.xml       gmediarender
//   1400  /xml/device_description.xml   Sonos players
//   9197  /dmr                   Samsung TVs
//   7676  /smp_4_                Samsung TVs (2012-2015)
//   55000 /dmr.xml               Panasonic TVs
//   8080  /description.xml       Android renderers (BubbleUPnP-style apps)
//   49153 /description.xml       libupnp, second instance
// Short on purpose: each place is one connection, and all of them are asked at once.
struct DescriptionPlace {
    int port;
    const char* path;
};
const std::vector<DescriptionPlace>& usualDescriptionPlaces();

struct ProbeOptions {
    // Bounds of the description requests (connect, receive, whole answer) and the sockets.
    DiscoveryOptions discovery = quickDescriptions();
    std::uint16_t ssdpPort = 1900;
    std::uint16_t mdnsPort = 5353;
    int searchMs = 1500;       // how long the unicast search waits for answers
    int searchRounds = 3;      // the queries go out this often within it
    std::vector<DescriptionPlace> places = usualDescriptionPlaces();

    static DiscoveryOptions quickDescriptions();
};

struct ProbeOutcome {
    // The devices, described as a search would have (name, control endpoints, icon),
    // renderers first: one machine may be both a renderer and a Whisperplay receiver, and an
    // address alone names both. Empty when nothing answered as either.
    std::vector<RecordRef> records;
    // What was tried, for the message: "M-SEARCH 192.168.1.5:1900", "mDNS 192.168.1.5:5353",
    // "http://192.168.1.5:49152/description.xml", ...
    std::vector<std::string> tried;
};

// Asks the address for a device; every step is bounded, the whole within about 4.5 s with the
// default options. Runs on the caller's thread (a worker's, never the window's).
ProbeOutcome probeAddress(const AddressQuery& query, const ProbeOptions& options = {});

// A renderer described from its description's place (a remembered device asked whether it
// is there); empty when nothing answers there as a renderer.
RecordRef describeRendererAt(const std::string& hostPort, const std::string& path,
                             const DiscoveryOptions& options = ProbeOptions::quickDescriptions());

// Whether something accepts a TCP connection at ip:port within timeoutMs: a Whisperplay
// receiver is there (it answers no question without a session).
bool acceptsConnection(const std::string& ip, int port, int timeoutMs);

// The M-SEARCH sent to one device's address (unicast: HOST names the device, MX:1 so that a
// renderer that waits before answering waits at most a second).
std::string unicastMsearch(std::string_view ip, int port);
