/*
 * Works out which device a DEVICE argument names. readDeviceQuery sorts the text into an address,
 * a description URL, a mistaken http URL or a part of a name, using the same address reader as
 * adding a device. matchDevice then compares addresses against DeviceEntry::ip and address, or
 * compares names after a simple case fold over UTF-16 units. matchProblem words the failure when
 * the result is not exactly one entry. deviceEntry and kindWord turn discovered records into the
 * shape these functions and the output use.
 */
#include "cli/device_match.h"

#include "cli/output.h"
#include "common/strings.h"
#include "common/utf.h"
#include "discovery/address_probe.h"
#include "platform/codepage.h"

namespace cli {
namespace {

// Maps one UTF-16 unit to lowercase by fixed offsets: ASCII and Latin-1 capitals move by 0x20 ('Ä'
// U+00C4 becomes U+00E4), skipping U+00D7, and Greek capitals do the same except U+03A2. Cyrillic
// U+0410 to U+042F becomes U+0430 to U+044F, and U+0400 to U+040F becomes U+0450 to U+045F.
char16_t foldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);  // Latin-1
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return static_cast<char16_t>(c + 0x20);  // Greek
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);  // Cyrillic
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
    return c;
}

// Folding works unit by unit, so characters outside these ranges, surrogate pairs included, stay
// as they are.
std::u16string folded(std::string_view utf8) {
    std::u16string text = utf8ToUtf16(utf8);
    for (char16_t& c : text) c = foldCase(c);
    return text;
}

}  // namespace

std::string_view kindWord(std::int32_t kind) {
    switch (kind) {
        case DEVICE_KIND_AVTRANSPORT:
            return "renderer";
        case DEVICE_KIND_WHISPERPLAY:
            return "receiver";
        default:
            return "device";
    }
}

DeviceEntry deviceEntry(const DeviceFields& fields) {
    DeviceEntry e;
    e.kind = fields.kind;
    e.name = codepage::fromUtf16(fields.friendlyName, codepage::CodePage::Utf8);
    e.ip = fields.ipAddress;
    e.address = fields.hostPort;
    // A search reply may name the renderer by "ip" alone, for HTTP's port.
    if (e.address.find(':') == std::string::npos && fields.port > 0)
        e.address = e.ip + ":" + std::to_string(fields.port);
    if (!fields.controlPath.empty()) {
        // The control URL uses the description's host when no separate control host was recorded.
        const std::string& host =
            fields.controlHostPort.empty() ? std::string(fields.hostPort) : fields.controlHostPort;
        e.controlUrl = "http://" + host + fields.controlPath;
    }
    return e;
}

DeviceQuery readDeviceQuery(std::string_view text) {
    DeviceQuery q;
    q.text = std::string(text);
    // One reader of addresses for korv and the window's 添加设备…: what one takes as an
    // address, the other does too.
    const AddressQuery a = readAddressQuery(text);
    switch (a.kind) {
        case AddressQuery::Kind::Ip:
        case AddressQuery::Kind::IpPort:
            q.kind = DeviceQuery::Kind::Address;
            q.ip = a.ip;
            q.port = a.port;
            return q;
        case AddressQuery::Kind::Url:
            q.kind = DeviceQuery::Kind::DescriptionUrl;
            q.ip = a.ip;
            q.port = a.port;
            q.hostPort = a.hostPort;
            q.path = a.path;
            return q;
        case AddressQuery::Kind::Invalid:
            break;
    }
    // A URL that names no IPv4 description is a mistake, not a part of a name.
    q.kind = startsWithIgnoringCase(trimWhitespace(text), "http://") ? DeviceQuery::Kind::Invalid
                                                                      : DeviceQuery::Kind::Name;
    return q;
}

DeviceMatch matchDevice(const std::vector<DeviceEntry>& devices, const DeviceQuery& query) {
    DeviceMatch m;
    switch (query.kind) {
        case DeviceQuery::Kind::Address:
            for (std::size_t i = 0; i < devices.size(); ++i) {
                const DeviceEntry& d = devices[i];
                // Port 0 compares the IP alone, so one IP with two devices on different ports
                // matches both and stays ambiguous.
                const bool same = query.port == 0 ? d.ip == query.ip
                                                  : d.address == query.ip + ":" + std::to_string(query.port);
                if (same) m.matches.push_back(i);
            }
            return m;
        case DeviceQuery::Kind::Name: {
            const std::u16string wanted = folded(query.text);
            std::vector<std::size_t> whole;
            for (std::size_t i = 0; i < devices.size(); ++i) {
                const std::u16string name = folded(devices[i].name);
                if (name == wanted) whole.push_back(i);
                // A whole-name match is also a substring match, so it lands in both lists; an
                // empty name matches every device.
                if (name.find(wanted) != std::u16string::npos) m.matches.push_back(i);
            }
            // Example: "TV" against "TV" and "Bedroom TV" keeps only "TV". Two equal names leave
            // every substring match, so the query stays ambiguous.
            if (whole.size() == 1) m.matches = whole;
            return m;
        }
        // These kinds never match an entry here; the caller has to handle them.
        case DeviceQuery::Kind::DescriptionUrl:
        case DeviceQuery::Kind::Invalid:
            return m;
    }
    return m;
}

std::string matchProblem(const std::vector<DeviceEntry>& devices, const DeviceQuery& query,
                         const DeviceMatch& match) {
    // Both messages end with a newline, and each candidate gets its own indented line.
    if (match.matches.empty()) {
        std::string text = "no device matches '" + query.text + "'";
        text += devices.empty() ? " (no device answered the search)\n"
                                : " (korv list shows the devices found)\n";
        return text;
    }
    std::string text = "'" + query.text + "' matches " + std::to_string(match.matches.size()) +
                       " devices; name one of them more fully, or by its address:\n";
    for (std::size_t i : match.matches) text += "  " + deviceHuman(devices[i]) + "\n";
    return text;
}

}  // namespace cli
