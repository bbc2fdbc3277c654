/*
 * Parses SSDP NOTIFY datagrams and keeps a per-uuid table of which announced devices are present.
 * readSsdpNotify checks the request line, collects NT, NTS, USN, LOCATION and CACHE-CONTROL up to
 * the blank line, then derives the uuid and max-age. LiveDevices::apply marks a device present
 * until now plus max-age, or absent on byebye, and expire clears those whose time ran out. Entries
 * are only marked absent, never erased, so a uuid that comes back reports Appeared again.
 */
#include "discovery/ssdp_notify.h"

#include <algorithm>
#include <cctype>

#include "common/strings.h"

namespace {

// Used when an alive has no CACHE-CONTROL or its max-age cannot be read.
constexpr int kDefaultMaxAge = 1800;
constexpr int kLongestMaxAge = 86400;

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// max-age from a CACHE-CONTROL value: "max-age=1800", "max-age = 1800", "no-cache, max-age=60".
std::optional<int> maxAge(std::string_view value) {
    const std::string v = lower(value);
    const std::size_t at = v.find("max-age");
    if (at == std::string::npos) return std::nullopt;
    // 7 is the length of "max-age": for "max-age = 60", i skips the blank to '=' at 8, then the
    // next blank, and reads "60".
    std::size_t i = at + 7;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    if (i == v.size() || v[i] != '=') return std::nullopt;
    ++i;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    std::size_t end = i;
    while (end < v.size() && std::isdigit(static_cast<unsigned char>(v[end]))) ++end;
    if (end == i) return std::nullopt;
    // Long digit runs are held to a day rather than overflowing.
    if (end - i > 6) return kLongestMaxAge;
    const int n = std::stoi(v.substr(i, end - i));
    // "max-age=0" becomes 1 and "max-age=90000" becomes 86400.
    return std::clamp(n, 1, kLongestMaxAge);
}

// The uuid in a USN: after "uuid:", up to "::" or the end.
std::string uuidOf(std::string_view usn) {
    // The prefix is matched in any case: "UUID:abc::upnp:rootdevice" gives "abc"; an empty result
    // makes readSsdpNotify drop the datagram.
    if (usn.size() < 5 || !equalsIgnoringCase(usn.substr(0, 5), "uuid:")) return {};
    usn.remove_prefix(5);
    const std::size_t end = usn.find("::");
    return std::string(end == std::string_view::npos ? usn : usn.substr(0, end));
}

}  // namespace

std::optional<SsdpNotify> readSsdpNotify(std::string_view datagram) {
    // With no '\n' the whole datagram is the first line; the CR is optional, so bare-LF lines are
    // accepted.
    const std::size_t firstEnd = datagram.find('\n');
    std::string_view first = datagram.substr(0, firstEnd);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    if (!equalsIgnoringCase(trimWhitespace(first), "NOTIFY * HTTP/1.1")) return std::nullopt;
    std::string nts, cacheControl;
    bool haveCache = false;
    SsdpNotify n;
    std::string_view rest = firstEnd == std::string_view::npos ? std::string_view() : datagram.substr(firstEnd + 1);
    while (!rest.empty()) {
        const std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        // With no LF left the rest is consumed whole, so a last line without a line end is still
        // read.
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Anything after the blank line is ignored.
        if (line.empty()) break;  // the end of the head
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = lower(trimWhitespace(line.substr(0, colon)));
        const std::string value(trimWhitespace(line.substr(colon + 1)));
        // When a header repeats, its last value is kept.
        if (name == "nt") n.nt = value;
        else if (name == "nts") nts = lower(value);
        else if (name == "usn") n.usn = value;
        else if (name == "location") n.location = value;
        else if (name == "cache-control") {
            cacheControl = value;
            haveCache = true;
        }
    }
    n.uuid = uuidOf(n.usn);
    // Checked before the kind, so a byebye also needs an NT and a uuid.
    if (n.nt.empty() || n.uuid.empty()) return std::nullopt;
    if (nts == "ssdp:byebye") {
        n.kind = SsdpNotify::Kind::Byebye;
        return n;
    }
    if (nts != "ssdp:alive") return std::nullopt;
    if (n.location.size() < 8 || !equalsIgnoringCase(n.location.substr(0, 7), "http://")) return std::nullopt;
    n.kind = SsdpNotify::Kind::Alive;
    n.maxAgeSeconds = kDefaultMaxAge;
    if (haveCache) {
        if (const auto age = maxAge(cacheControl)) n.maxAgeSeconds = *age;
    }
    return n;
}

LiveDevices::Change LiveDevices::apply(const SsdpNotify& notify, std::int64_t now) {
    if (notify.kind == SsdpNotify::Kind::Byebye) {
        const auto it = devices_.find(notify.uuid);
        if (it == devices_.end() || !it->second.present) return Change::None;
        it->second.present = false;
        return Change::Gone;
    }
    // A new uuid gets an entry with present false, so it reports Appeared.
    Entry& e = devices_[notify.uuid];
    const bool was = e.present;
    e.present = true;
    e.location = notify.location;
    e.until = now + notify.maxAgeSeconds;  // the latest announcement holds
    return was ? Change::Renewed : Change::Appeared;
}

std::vector<std::string> LiveDevices::expire(std::int64_t now) {
    std::vector<std::string> gone;
    for (auto& [uuid, e] : devices_) {
        // Expiry is inclusive: an entry with until 1800 is gone at now 1800.
        if (e.present && now >= e.until) {
            e.present = false;
            gone.push_back(uuid);
        }
    }
    return gone;
}

bool LiveDevices::present(const std::string& uuid) const {
    const auto it = devices_.find(uuid);
    return it != devices_.end() && it->second.present;
}

std::string LiveDevices::location(const std::string& uuid) const {
    const auto it = devices_.find(uuid);
    // An absent device yields empty even though its last location is still stored.
    return it != devices_.end() && it->second.present ? it->second.location : std::string();
}
