/*
 * Asks one IPv4 address for the devices a multicast search would find. readAddressQuery turns
 * typed text into an AddressQuery. probeAddress then either describes a given URL directly or runs
 * unicastSearch, which sends SSDP and mDNS queries to that address and passes the answers to
 * handleSsdpDatagram and handleMdnsDatagram, collecting records in a scratch MemoryUi. When that
 * yields no renderer, tryPlaces fetches descriptions from a table of usual ports and paths in
 * parallel. A record is kept as a renderer only when described finds a control path in it.
 */
#include "discovery/address_probe.h"

#include <algorithm>
#include <array>
#include <thread>

#include "common/deadline.h"
#include "common/ipv4.h"
#include "common/strings.h"
#include "discovery/description.h"
#include "discovery/description_worker.h"
#include "discovery/mdns.h"
#include "discovery/ssdp.h"
#include "discovery/workers.h"
#include "ui/memory_ui.h"

namespace {

bool startsWithHttp(std::string_view text) {
    if (text.size() < 7) return false;
    std::string head(text.substr(0, 7));
    std::transform(head.begin(), head.end(), head.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return head == "http://";
}

// A renderer found: it has a control endpoint to push to.
bool described(const RecordRef& record) {
    return record && !record->controlPath().empty();
}

}  // namespace

RecordRef describeRendererAt(const std::string& hostPort, const std::string& path,
                             const DiscoveryOptions& options) {
    // A fresh record, set up as a renderer at the given place, is filled by describeRendererWorker
    // on this thread; it is returned only when that gave it a control path, else an empty
    // RecordRef.
    RecordRef record = RecordRef::adopt(DeviceRecord::create());
    record->setKind(DEVICE_KIND_AVTRANSPORT);
    record->setHostPort(hostPort);
    record->setDescriptionPath(path);
    ui::MemoryUi scratch;  // the worker names the device's line; no list here has one
    describeRendererWorker(record, scratch, options);
    return described(record) ? record : RecordRef();
}

bool acceptsConnection(const std::string& ip, int port, int timeoutMs) {
    std::uint32_t address = 0;
    // A value that is not a dotted quad, or a port outside 1..65535, is rejected before any socket
    // is opened.
    if (!parseIpv4(ip, &address) || port <= 0 || port > 65535) return false;
    net::NetworkingScope networking;
    net::Socket socket = net::Socket::tcp();
    return socket.valid() &&
           socket.connect({address, static_cast<std::uint16_t>(port)}, timeoutMs) == net::NetError::None;
}

namespace {

// The unicast search: an M-SEARCH to ip:ssdpPort and the two mDNS questions to ip:mdnsPort,
// a few rounds, the answers read as the search workers read them. With a port, only a device
// on that port counts and the first ends the search; without, every device there is waited
// for until the search's end.
std::vector<RecordRef> unicastSearch(const AddressQuery& query, std::uint32_t ip, const ProbeOptions& options) {
    const DiscoveryOptions& d = options.discovery;
    LibraryHold library(d.hooks);
    // When the library hold fails, no query is sent and the result is empty.
    if (!library.ok()) return {};
    net::Socket socket = d.hooks.openUdp();
    // Binding to port 0 lets the system pick a port, and the answers come back to the port the
    // queries leave from.
    if (!socket.valid() || socket.bind({net::ANY_ADDRESS, 0}) != net::NetError::None) return {};
    const bool firstEnds = query.port != 0;
    // The 100 ms receive timeout keeps the loop waking up to send later rounds and to check the
    // deadline even when nothing answers.
    socket.setReceiveTimeout(100);

    ui::MemoryUi scratch;
    WorkerGroup describers;
    LastSeen ssdpSeen, mdnsSeen;
    const std::string msearch = unicastMsearch(query.ip, options.ssdpPort);
    const net::Endpoint ssdpTo{ip, options.ssdpPort};
    const net::Endpoint mdnsTo{ip, options.mdnsPort};
    // A record counts only when it matches the typed port, if one was given; a Whisperplay record
    // also counts only with a positive port.
    const auto wanted = [&](const RecordRef& r) {
        if (!r) return false;
        if (query.port != 0 && r->port() != query.port) return false;
        if (r->kind() == DEVICE_KIND_WHISPERPLAY) return r->port() > 0;
        return true;
    };
    const auto found = [&] {
        for (const RecordRef& r : scratch.deviceRecords()) {
            if (wanted(r)) return true;
        }
        return false;
    };

    std::array<char, 9001> buffer{};
    const Deadline window = Deadline::in(options.searchMs);
    const int rounds = std::max(options.searchRounds, 1);
    int sent = 0;
    while (!window.expired() && !(firstEnds && found())) {
        const long long elapsed = options.searchMs - window.msLeft();
        // Round n goes out once n/rounds of the window has passed: with searchMs 1500 and 3
        // rounds, that is at 0, 500 and 1000 ms elapsed, each round being the M-SEARCH and both
        // mDNS questions.
        if (sent < rounds && elapsed >= static_cast<long long>(sent) * options.searchMs / rounds) {
            socket.sendTo(msearch.data(), msearch.size(), ssdpTo);
            socket.sendTo(MDNS_QUERY.data(), MDNS_QUERY.size(), mdnsTo);
            socket.sendTo(MDNS_PTR_QUERY.data(), MDNS_PTR_QUERY.size(), mdnsTo);
            ++sent;
        }
        net::Endpoint from{};
        const net::IoResult r = socket.receiveFrom(buffer.data(), buffer.size() - 1, &from);
        // A timeout or an error just loops back to the deadline and round checks.
        if (!r.ok() || r.bytes == 0) continue;
        // Only what the address itself says: on a shared network others may answer too.
        if (from.address != ip) continue;
        // The source port picks the parser: an answer from mdnsPort is read as mDNS, anything else
        // from the address as SSDP.
        if (from.port == options.mdnsPort) {
            handleMdnsDatagram(reinterpret_cast<const std::uint8_t*>(buffer.data()), r.bytes,
                               mdnsSeen, scratch, &from);
        } else {
            handleSsdpDatagram(buffer.data(), r.bytes, ssdpSeen, scratch, describers, d, &from);
        }
    }
    // SSDP answers may start description workers that fill records in scratch; they must finish
    // before the records are read and before scratch and the options go out of scope.
    describers.joinAll();
    std::vector<RecordRef> out;
    // Two passes put renderers before Whisperplay receivers; a renderer is kept only when its
    // description gave a control path.
    for (int kind : {DEVICE_KIND_AVTRANSPORT, DEVICE_KIND_WHISPERPLAY}) {
        for (const RecordRef& r : scratch.deviceRecords()) {
            if (!wanted(r) || r->kind() != kind) continue;
            if (kind == DEVICE_KIND_WHISPERPLAY || described(r)) out.push_back(r);
        }
    }
    return out;
}

// The places asked at once, each on a thread of its own; the first in table order that
// describes a renderer wins.
RecordRef tryPlaces(const std::string& ip, const std::vector<DescriptionPlace>& places,
                    const DiscoveryOptions& options) {
    // One slot per place keeps the results in table order, whatever order the threads end in.
    std::vector<RecordRef> results(places.size());
    {
        // The group's destructor joins every thread at this block's end, so no slot is read while
        // it is being written, and the options captured by reference outlive the workers.
        WorkerGroup group;
        for (std::size_t i = 0; i < places.size(); ++i) {
            const std::string hostPort = ip + ":" + std::to_string(places[i].port);
            const std::string path = places[i].path;
            RecordRef* slot = &results[i];
            // If no thread can be started, the place is asked on this thread instead, so no place
            // is skipped.
            if (!group.start([hostPort, path, slot, &options] { *slot = describeRendererAt(hostPort, path, options); })) {
                *slot = describeRendererAt(hostPort, path, options);
            }
        }
    }
    for (RecordRef& r : results) {
        if (r) return r;
    }
    return {};
}

}  // namespace

AddressQuery readAddressQuery(std::string_view text) {
    text = trimWhitespace(text);
    AddressQuery q;
    if (startsWithHttp(text)) {
        // Text that resolveUrl refuses (https, user information, a bad port, control characters)
        // leaves the query Invalid.
        const std::optional<UrlTarget> target = resolveUrl(text, UrlTarget{"0.0.0.0:80", "/"});
        if (!target) return q;
        const HostAndPort split = splitHostPort(target->hostPort);
        std::uint32_t ip = 0;
        // Only a dotted-quad host with a port from 1 to 65535 is accepted, so a host name ends
        // here as Invalid.
        if (!parseIpv4(split.address, &ip) || split.port <= 0 || split.port > 65535) return q;
        q.kind = AddressQuery::Kind::Url;
        q.ip = split.address;
        q.port = split.port;
        q.hostPort = target->hostPort;
        q.path = target->path;
        return q;
    }
    const std::size_t colon = text.find(':');
    std::uint32_t ip = 0;
    if (!parseIpv4(text.substr(0, colon), &ip)) return q;
    q.ip = std::string(text.substr(0, colon));
    if (colon == std::string_view::npos) {
        q.kind = AddressQuery::Kind::Ip;
        return q;
    }
    const std::string_view digits = text.substr(colon + 1);
    const std::optional<std::uint64_t> port =
        digits.size() <= 5 ? parseUnsigned(digits) : std::nullopt;
    if (!port || *port == 0 || *port > 65535) return q;
    q.kind = AddressQuery::Kind::IpPort;
    q.port = static_cast<int>(*port);
    q.hostPort = q.ip + ":" + std::to_string(q.port);
    return q;
}

const std::vector<DescriptionPlace>& usualDescriptionPlaces() {
    static const std::vector<DescriptionPlace> places = {
        {49152, "/description.xml"}, {49494, "/description.xml"},
        {1400, "/xml/device_description.xml"}, {9197, "/dmr"},
        {7676, "/smp_4_"},           {55000, "/dmr.xml"},
        {8080, "/description.xml"},  {49153, "/description.xml"},
    };
    return places;
}

DiscoveryOptions ProbeOptions::quickDescriptions() {
    DiscoveryOptions d;
    // One-second connect and receive limits and two seconds for a whole answer keep each
    // description request short, since one probe may wait on several.
    d.connectTimeoutMs = 1000;
    d.httpReceiveTimeoutMs = 1000;
    d.httpResponseTimeMs = 2000;
    return d;
}

std::string unicastMsearch(std::string_view ip, int port) {
    std::string m = "M-SEARCH * HTTP/1.1\r\nHOST: ";
    m += ip;
    m += ':';
    m += std::to_string(port);
    // The search target asks only for AVTransport:1 services.
    m += "\r\nMAN: \"ssdp:discover\"\r\nMX:1\r\nST:urn:schemas-upnp-org:service:AVTransport:1\r\n\r\n";
    return m;
}

ProbeOutcome probeAddress(const AddressQuery& query, const ProbeOptions& options) {
    ProbeOutcome out;
    const auto url = [&](const std::string& hostPort, std::string_view path) {
        return "http://" + hostPort + std::string(path);
    };
    std::uint32_t ip = 0;
    switch (query.kind) {
        case AddressQuery::Kind::Invalid:
            return out;
        case AddressQuery::Kind::Url:
            out.tried.push_back(url(query.hostPort, query.path));
            // A URL names one description, so no search is sent: the outcome holds that renderer
            // or nothing.
            if (RecordRef r = describeRendererAt(query.hostPort, query.path, options.discovery)) {
                out.records.push_back(std::move(r));
            }
            return out;
        case AddressQuery::Kind::Ip:
        case AddressQuery::Kind::IpPort:
            break;
    }
    // The numeric address is needed for the sockets and for matching each answer's source.
    if (!parseIpv4(query.ip, &ip)) return out;
    out.tried.push_back("M-SEARCH " + query.ip + ":" + std::to_string(options.ssdpPort));
    out.tried.push_back("mDNS " + query.ip + ":" + std::to_string(options.mdnsPort));
    out.records = unicastSearch(query, ip, options);
    // A receiver alone may still share its address with a renderer that answers no search.
    const bool rendererFound = std::any_of(out.records.begin(), out.records.end(), [](const RecordRef& r) {
        return r->kind() == DEVICE_KIND_AVTRANSPORT;
    });
    // The table is skipped once a renderer has answered, or when a port was given and anything on
    // it answered, even a receiver alone.
    if (rendererFound || (query.kind == AddressQuery::Kind::IpPort && !out.records.empty())) return out;

    std::vector<DescriptionPlace> places;
    // For a bare address the table is used as it is; for an address with a port, each distinct
    // path is tried once on that port, so the four entries with "/description.xml" become one
    // request.
    for (const DescriptionPlace& p : options.places) {
        if (query.kind == AddressQuery::Kind::Ip) {
            places.push_back(p);
        } else if (std::none_of(places.begin(), places.end(),
                                [&](const DescriptionPlace& q) { return std::string_view(q.path) == p.path; })) {
            places.push_back({query.port, p.path});  // each path once, on the port given
        }
    }
    for (const DescriptionPlace& p : places) {
        out.tried.push_back(url(query.ip + ":" + std::to_string(p.port), p.path));
    }
    // A renderer found by description goes first, ahead of any receiver the search found, which
    // keeps the renderers-first order.
    if (RecordRef r = tryPlaces(query.ip, places, options.discovery)) out.records.insert(out.records.begin(), r);
    return out;
}
