#include "discovery/mdns.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "common/strings.h"

namespace {

constexpr std::uint16_t TYPE_A = 1;
constexpr std::uint16_t TYPE_PTR = 12;
constexpr std::uint16_t TYPE_TXT = 16;
constexpr std::uint16_t TYPE_SRV = 33;

constexpr std::string_view SERVICE_TYPE = "_amzn-wplay._tcp.local";

// More jumps than any honest message needs; a pointer loop runs into this.
constexpr int kMaxPointerJumps = 32;
constexpr std::size_t MAX_NAME_LENGTH = 255;

class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t n) : data_(data), n_(n) {}

    std::size_t size() const { return n_; }

    bool u16(std::size_t at, std::uint16_t* v) const {
        if (at + 2 > n_) return false;
        *v = static_cast<std::uint16_t>((data_[at] << 8) | data_[at + 1]);
        return true;
    }

    // Decodes the name at `at` into dotted text; *next is where the data after the name
    // starts (after its first pointer, if any).
    bool name(std::size_t at, std::string* out, std::size_t* next) const {
        out->clear();
        std::size_t pos = at;
        int jumps = 0;
        bool jumped = false;
        for (;;) {
            if (pos >= n_) return false;
            const std::uint8_t len = data_[pos];
            if (len == 0) {
                if (!jumped) *next = pos + 1;
                return true;
            }
            if ((len & 0xC0) == 0xC0) {
                if (pos + 1 >= n_) return false;
                const std::size_t target =
                    static_cast<std::size_t>((len & 0x3F) << 8) | data_[pos + 1];
                if (!jumped) *next = pos + 2;
                jumped = true;
                // Pointers lead only backwards, so they cannot loop; the count is a second
                // bound.
                if (target >= pos || ++jumps > kMaxPointerJumps) return false;
                pos = target;
                continue;
            }
            if ((len & 0xC0) != 0) return false;  // reserved label types
            if (pos + 1 + len > n_) return false;
            if (!out->empty()) out->push_back('.');
            out->append(reinterpret_cast<const char*>(data_ + pos + 1), len);
            if (out->size() > MAX_NAME_LENGTH) return false;
            pos += 1 + len;
        }
    }

    const std::uint8_t* at(std::size_t offset) const { return data_ + offset; }

  private:
    const std::uint8_t* data_;
    std::size_t n_;
};

struct Record {
    std::string name;
    std::uint16_t type = 0;
    std::size_t dataOffset = 0;
    std::uint16_t dataLength = 0;
    std::string target;  // PTR and SRV: the name in the data
    std::uint16_t port = 0;
};

bool holdsServiceType(std::string_view name) {
    return findIgnoringCase(name, SERVICE_TYPE) != std::string_view::npos;
}

// The value of the first "n=" entry of TXT data (key compared without case).
std::optional<std::string> txtName(const Reader& r, const Record& txt) {
    std::size_t pos = txt.dataOffset;
    const std::size_t end = txt.dataOffset + txt.dataLength;
    while (pos < end) {
        const std::size_t len = *r.at(pos);
        ++pos;
        if (pos + len > end) return std::nullopt;
        const std::string_view entry(reinterpret_cast<const char*>(r.at(pos)), len);
        if (entry.size() >= 2 && (entry[0] == 'n' || entry[0] == 'N') && entry[1] == '=') {
            return std::string(entry.substr(2));
        }
        pos += len;
    }
    return std::nullopt;
}

}  // namespace

std::optional<MdnsReceiver> readMdnsReply(const std::uint8_t* data, std::size_t n) {
    if (data == nullptr || n <= 50) return std::nullopt;
    const Reader r(data, n);
    std::uint16_t counts[4];
    for (int i = 0; i < 4; ++i)
        if (!r.u16(4 + 2 * static_cast<std::size_t>(i), &counts[i])) return std::nullopt;

    std::size_t pos = 12;
    std::string scratch;
    for (int q = 0; q < counts[0]; ++q) {
        if (!r.name(pos, &scratch, &pos) || pos + 4 > n) return std::nullopt;
        pos += 4;
    }

    // Every record that lies wholly inside the message; a record that runs past it ends the
    // reading, and what was read before it still counts.
    std::vector<Record> records;
    const int total = counts[1] + counts[2] + counts[3];
    for (int i = 0; i < total; ++i) {
        Record rec;
        std::uint16_t dataLength = 0;
        if (!r.name(pos, &rec.name, &pos)) break;
        if (!r.u16(pos, &rec.type) || !r.u16(pos + 8, &dataLength)) break;
        rec.dataOffset = pos + 10;
        rec.dataLength = dataLength;
        if (rec.dataOffset + dataLength > n) break;
        pos = rec.dataOffset + dataLength;
        if (rec.type == TYPE_PTR) {
            std::size_t after;
            if (!r.name(rec.dataOffset, &rec.target, &after) || after > pos) rec.target.clear();
        } else if (rec.type == TYPE_SRV) {
            std::size_t after;
            if (dataLength < 7 || !r.u16(rec.dataOffset + 4, &rec.port) ||
                !r.name(rec.dataOffset + 6, &rec.target, &after) || after > pos) {
                continue;  // an SRV without its port and target says nothing usable
            }
        } else if (rec.type == TYPE_A && dataLength != 4) {
            continue;
        }
        records.push_back(std::move(rec));
    }

    bool receiver = false;
    for (const auto& rec : records)
        if (holdsServiceType(rec.name) || holdsServiceType(rec.target)) receiver = true;
    if (!receiver) return std::nullopt;

    // The first record of a type, preferring one that also passes `best`.
    const auto pick = [&records](std::uint16_t type, const auto& best) -> const Record* {
        const Record* any = nullptr;
        for (const auto& rec : records) {
            if (rec.type != type) continue;
            if (best(rec)) return &rec;
            if (!any) any = &rec;
        }
        return any;
    };
    const Record* srv =
        pick(TYPE_SRV, [&](const Record& rec) { return holdsServiceType(rec.name); });
    const Record* a = pick(TYPE_A, [&](const Record& rec) {
        return srv != nullptr && equalsIgnoringCase(rec.name, srv->target);
    });
    if (!a) return std::nullopt;

    MdnsReceiver result;
    const std::uint8_t* b = r.at(a->dataOffset);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    result.address = text;
    result.displayText = result.address + ":";
    if (srv) {
        result.port = srv->port;
        result.displayText += std::to_string(srv->port);
    }

    // The name belongs to the instance the SRV describes; without an SRV, to the first TXT of
    // the service.
    for (const auto& rec : records) {
        if (rec.type != TYPE_TXT) continue;
        if (srv ? !equalsIgnoringCase(rec.name, srv->name) : !holdsServiceType(rec.name)) continue;
        if (auto name = txtName(r, rec)) {
            result.name = std::move(*name);
            break;
        }
    }
    return result;
}
