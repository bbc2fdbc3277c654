/*
 * Turns HLS playlist text into an HlsPlaylist, or into a reason why it cannot be used.
 * parseHlsPlaylist checks the size, strips a byte-order mark, requires #EXTM3U, then walks the
 * lines with eachLine while carrying state from one line to the next: the key and map in force,
 * and a pending variant or segment that the next URI line completes. After the walk, any
 * STREAM-INF makes the result a master playlist; otherwise looksLikeHls must pass and a missing
 * target duration is filled in. parseAttributeList splits the attribute lists of KEY, STREAM-INF
 * and MAP, while chooseVariant and variantText work on the variants read.
 */
#include "relay/hls_playlist.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/strings.h"

namespace relay {
namespace {

// Only the UTF-8 byte-order mark is removed; any other leading bytes are left in place.
std::string_view withoutBom(std::string_view text) {
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    return text;
}

// Calls line(view) for each line; stops when it returns false. LF, CRLF and a lone CR all
// end a line (a CRLF gives an empty line more, which readers skip), so no value holds a CR.
template <typename F>
void eachLine(std::string_view text, F line) {
    // A last line without a terminator is still passed on, and text that ends in a newline yields
    // no trailing empty line, because the loop stops once text is empty.
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        const std::string_view l = text.substr(0, end);
        if (!line(l)) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

bool startsWith(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(0, p.size()) == p;
}

// The value of a tag "#NAME:value" when line is that tag.
std::optional<std::string_view> tagValue(std::string_view line, std::string_view name) {
    if (!startsWith(line, name)) return std::nullopt;
    std::string_view rest = line.substr(name.size());
    // A bare tag such as #EXT-X-ENDLIST gives an empty value, and an empty value still counts as a
    // match.
    if (rest.empty()) return rest;
    // Requiring ':' right after the name keeps a longer tag that shares the prefix from matching.
    // Example: "#EXT-X-MEDIA-SEQUENCE:7" does not match "#EXT-X-MEDIA".
    if (rest.front() != ':') return std::nullopt;
    return trimBlanks(rest.substr(1));
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    return parseUnsigned(trimBlanks(text), 10);
}

// A decimal-floating-point of EXTINF: digits with at most one dot, read without locale.
std::optional<double> seconds(std::string_view text) {
    text = trimBlanks(text);
    // The 32-character cap bounds the loop, and with it the largest value it can build.
    if (text.empty() || text.size() > 32) return std::nullopt;
    double whole = 0, scale = 1;
    bool dot = false, digits = false;
    for (char c : text) {
        // A second dot falls through to the digit test and is rejected, and a lone "." fails
        // because no digit was seen.
        if (c == '.' && !dot) {
            dot = true;
            continue;
        }
        if (c < '0' || c > '9') return std::nullopt;
        digits = true;
        // Fraction digits are added at falling scale. Example: "6.25" gives 6, then 0.2, then
        // 0.05.
        if (dot) {
            scale /= 10;
            whole += (c - '0') * scale;
        } else {
            whole = whole * 10 + (c - '0');
        }
    }
    if (!digits || !std::isfinite(whole)) return std::nullopt;
    return whole;
}

std::optional<std::array<std::uint8_t, 16>> hexIv(std::string_view text) {
    // Requires the 0x or 0X prefix and at least one hex digit after it; more than 32 digits are
    // refused below.
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
    text.remove_prefix(2);
    if (text.size() > 32) return std::nullopt;
    std::array<std::uint8_t, 16> iv{};
    // Fewer digits than 32 are the low end of a 128-bit number.
    int pos = 31;
    // Digits are read from the last one backwards while pos counts down from 31; an odd pos is a
    // low nibble. Example: "0x1A" puts A in the low half of iv[15] and 1 in its high half, giving
    // 0x1A.
    for (std::size_t i = text.size(); i-- > 0; --pos) {
        const int v = hexDigitValue(text[i]);
        if (v < 0) return std::nullopt;
        iv[static_cast<std::size_t>(pos / 2)] |= static_cast<std::uint8_t>(pos % 2 ? v : v << 4);
    }
    return iv;
}

// The first pair with the name wins when names repeat. The pointer refers into attrs and is valid
// only as long as attrs lives.
const std::string* attribute(const std::vector<std::pair<std::string, std::string>>& attrs,
                             std::string_view name) {
    for (const auto& [n, v] : attrs)
        if (n == name) return &v;
    return nullptr;
}

bool isHlsTag(std::string_view line) {
    // "#EXT-X-MEDIA:" keeps its colon so that "#EXT-X-MEDIA-SEQUENCE" is matched only by its own
    // entry. #EXTINF is absent, so a plain .m3u list of addresses never counts as HLS.
    static constexpr std::string_view kTags[] = {
        "#EXT-X-TARGETDURATION", "#EXT-X-MEDIA-SEQUENCE", "#EXT-X-STREAM-INF",
        "#EXT-X-ENDLIST",        "#EXT-X-VERSION",        "#EXT-X-KEY",
        "#EXT-X-MAP",            "#EXT-X-PLAYLIST-TYPE",  "#EXT-X-INDEPENDENT-SEGMENTS",
        "#EXT-X-DISCONTINUITY",  "#EXT-X-PROGRAM-DATE-TIME", "#EXT-X-MEDIA:"};
    for (std::string_view t : kTags)
        if (startsWith(line, t)) return true;
    return false;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parseAttributeList(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t i = 0;
    // Each pass skips separators, reads a name up to '=', then a value. A quoted value runs to the
    // next quote, so commas inside it are kept, and an unclosed quote takes the rest of the text.
    // Example: BANDWIDTH=800000,CODECS="a,b" gives two pairs, the second with value a,b.
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ',')) ++i;
        const std::size_t nameStart = i;
        while (i < text.size() && text[i] != '=' && text[i] != ',') ++i;
        if (i >= text.size() || text[i] != '=') continue;  // a bare word: skipped
        const std::string name(trimBlanks(text.substr(nameStart, i - nameStart)));
        ++i;
        std::string value;
        if (i < text.size() && text[i] == '"') {
            const std::size_t close = text.find('"', i + 1);
            const std::size_t end = close == std::string_view::npos ? text.size() : close;
            value.assign(text.substr(i + 1, end - i - 1));
            i = close == std::string_view::npos ? text.size() : close + 1;
            while (i < text.size() && text[i] != ',') ++i;  // junk after the quote
        } else {
            const std::size_t start = i;
            while (i < text.size() && text[i] != ',') ++i;
            value.assign(trimBlanks(text.substr(start, i - start)));
        }
        if (!name.empty()) out.emplace_back(name, std::move(value));
    }
    return out;
}

bool looksLikeHls(std::string_view text) {
    text = trimWhitespace(withoutBom(text));
    if (!startsWith(text, "#EXTM3U")) return false;
    bool hls = false;
    std::size_t lines = 0;
    eachLine(text, [&](std::string_view line) {
        if (isHlsTag(trimBlanks(line))) hls = true;
        // The scan stops at the first HLS tag or after 100000 lines, which bounds the work on a
        // long plain list.
        return !hls && ++lines < 100000;
    });
    return hls;
}

std::variant<HlsPlaylist, std::string> parseHlsPlaylist(std::string_view text) {
    // The size is checked before anything else is done with the text.
    if (text.size() > kMostPlaylistBytes) return std::string("the playlist is too large");
    text = withoutBom(text);
    const std::string_view trimmed = trimWhitespace(text);
    if (!startsWith(trimmed, "#EXTM3U")) return std::string("not an HLS playlist (no #EXTM3U)");

    HlsPlaylist p;
    bool sawTargetDuration = false, sawSequence = false, sawStreamInf = false, sawExtinf = false;
    // Segments are numbered upward from EXT-X-MEDIA-SEQUENCE, or from 0 without it, in the order
    // their URI lines appear.
    std::uint64_t nextSequence = 0;
    // key and mapUri carry forward to every later segment until another KEY or MAP tag replaces
    // them.
    HlsKey key;
    std::string mapUri;
    std::optional<HlsVariant> pendingVariant;
    // EXTINF read, waiting for its URI line (a plain flag and value: GCC 12 misjudges an
    // optional<double> here as used uninitialized).
    bool pendingSegment = false;
    double pendingDuration = 0;
    bool pendingByteRange = false;
    std::size_t dropped = 0;

    eachLine(trimmed, [&](std::string_view raw) {
        const std::string_view line = trimBlanks(raw);
        if (line.empty()) return true;
        // A URI line that follows no pending tag is ignored.
        if (line[0] != '#') {
            // A URI line: it belongs to the tag before it, if any.
            if (pendingVariant) {
                pendingVariant->uri.assign(line);
                // Variants beyond kMostVariants are dropped.
                if (p.variants.size() < kMostVariants) p.variants.push_back(*pendingVariant);
                pendingVariant.reset();
            } else if (pendingSegment) {
                HlsSegment s;
                // nextSequence advances before the cap check, so segments dropped for the cap
                // still use up sequence numbers.
                s.sequence = nextSequence++;
                s.duration = pendingDuration;
                s.uri.assign(line);
                s.key = key;
                s.mapUri = mapUri;
                s.byteRange = pendingByteRange;
                if (p.segments.size() < kMostSegments) {
                    p.segments.push_back(std::move(s));
                } else {
                    ++dropped;
                }
                pendingSegment = false;
                // The byte-range flag is cleared for each segment, whereas the key and map are
                // not.
                pendingByteRange = false;
            }
            return true;
        }
        if (auto v = tagValue(line, "#EXT-X-TARGETDURATION")) {
            // Only values from 1 to 86399 are taken. Any other value leaves sawTargetDuration
            // false, so the fallback after the walk applies.
            if (auto n = decimal(*v); n && *n > 0 && *n < 86400) {
                p.targetDuration = static_cast<int>(*n);
                sawTargetDuration = true;
            }
        } else if (auto v2 = tagValue(line, "#EXT-X-MEDIA-SEQUENCE")) {
            // Far below where counting on from it could wrap.
            if (auto n = decimal(*v2); n && *n < (1ull << 62) && !sawExtinf) {
                p.mediaSequence = *n;
                nextSequence = *n;
                sawSequence = true;
            }
        } else if (auto v3 = tagValue(line, "#EXTINF")) {
            // The duration is the text before the first comma, and any title after it is ignored.
            // An unreadable duration becomes 0, but the segment is still recorded. Example:
            // "#EXTINF:9.009,News" gives 9.009.
            const std::string_view number = v3->substr(0, v3->find(','));
            pendingDuration = seconds(number).value_or(0);
            pendingSegment = true;
            sawExtinf = true;
        } else if (tagValue(line, "#EXT-X-BYTERANGE")) {
            // Only the presence of the tag is kept, not the range itself.
            pendingByteRange = true;
        } else if (auto v4 = tagValue(line, "#EXT-X-STREAM-INF")) {
            const auto attrs = parseAttributeList(*v4);
            HlsVariant variant;
            if (const std::string* b = attribute(attrs, "BANDWIDTH"))
                variant.bandwidth = decimal(*b).value_or(0);
            if (const std::string* r = attribute(attrs, "RESOLUTION")) {
                // Example: "1280x720" gives 1280 and 720. A missing side, 0, or 100000 and above
                // leaves both at 0.
                const std::size_t x = r->find_first_of("xX");
                if (x != std::string::npos) {
                    const auto w = decimal(std::string_view(*r).substr(0, x));
                    const auto h = decimal(std::string_view(*r).substr(x + 1));
                    if (w && h && *w > 0 && *h > 0 && *w < 100000 && *h < 100000) {
                        variant.width = static_cast<int>(*w);
                        variant.height = static_cast<int>(*h);
                    }
                }
            }
            pendingVariant = variant;
            sawStreamInf = true;
        } else if (tagValue(line, "#EXT-X-ENDLIST")) {
            p.endList = true;
        } else if (auto v5 = tagValue(line, "#EXT-X-KEY")) {
            const auto attrs = parseAttributeList(*v5);
            HlsKey k;
            if (const std::string* m = attribute(attrs, "METHOD")) k.methodName = *m;
            // A missing METHOD leaves an empty name, which falls through to Other.
            if (k.methodName == "NONE") {
                k.method = HlsKey::Method::None;
            } else if (k.methodName == "AES-128") {
                k.method = HlsKey::Method::Aes128;
            } else if (k.methodName == "SAMPLE-AES" || k.methodName == "SAMPLE-AES-CTR") {
                k.method = HlsKey::Method::SampleAes;
            } else {
                k.method = HlsKey::Method::Other;
            }
            if (const std::string* u = attribute(attrs, "URI")) k.uri = *u;
            if (const std::string* iv = attribute(attrs, "IV")) {
                k.iv = hexIv(*iv);
                if (!k.iv) k.method = HlsKey::Method::Other;  // an IV we cannot read: refuse
            }
            // Only the one key format every player knows; others name keys we cannot fetch.
            if (const std::string* f = attribute(attrs, "KEYFORMAT"); f && *f != "identity") {
                if (k.method == HlsKey::Method::Aes128) k.method = HlsKey::Method::Other;
            }
            // The whole key is replaced, so METHOD=NONE clears an earlier AES key for the segments
            // after it.
            key = std::move(k);
        } else if (auto v6 = tagValue(line, "#EXT-X-MAP")) {
            const auto attrs = parseAttributeList(*v6);
            const std::string* u = attribute(attrs, "URI");
            // A MAP tag without a URI clears the init section for the segments after it.
            mapUri = u ? *u : std::string();
        }
        return true;
    });
    (void)dropped;

    // Any STREAM-INF makes the playlist a master playlist, and any segments read are then not
    // acted on.
    if (sawStreamInf) {
        p.kind = HlsPlaylist::Kind::Master;
        if (p.variants.empty()) return std::string("the master playlist names no stream");
        return p;
    }
    // EXTINF alone is a plain .m3u list of addresses, not a stream of segments.
    if (!looksLikeHls(trimmed)) return std::string("not an HLS playlist (no HLS tags)");
    if (!sawTargetDuration) {
        // Required, yet some origins leave it out: the longest segment stands in.
        double longest = 1;
        for (const HlsSegment& s : p.segments) longest = std::max(longest, s.duration);
        p.targetDuration = static_cast<int>(std::min(std::ceil(longest), 86399.0));
    }
    return p;
}

std::optional<std::size_t> chooseVariant(const std::vector<HlsVariant>& variants) {
    std::optional<std::size_t> best, bestAny;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        const HlsVariant& v = variants[i];
        // The strict > keeps the earlier index on equal bandwidth. bestAny is the fallback when no
        // variant fits.
        if (!bestAny || v.bandwidth > variants[*bestAny].bandwidth) bestAny = i;
        // A variant without RESOLUTION has width 0, so it never fits. Example: 3840x2160 at 12M,
        // 1920x1080 at 6M and 1280x720 at 3M choose the 1080p entry.
        const bool fits = v.width > 0 && v.width <= 1920 && v.height <= 1080;
        if (fits && (!best || v.bandwidth > variants[*best].bandwidth)) best = i;
    }
    return best ? best : bestAny;
}

std::string variantText(const HlsVariant& variant) {
    std::string out;
    // The height is only written next to a nonzero width, which the parser sets together with a
    // nonzero height.
    if (variant.width > 0) out = std::to_string(variant.width) + "x" + std::to_string(variant.height);
    if (variant.bandwidth > 0) {
        char buffer[64];
        // Example: a bandwidth of 2100000 prints as "2.1 Mbps".
        const double mbps = static_cast<double>(variant.bandwidth) / 1e6;
        std::snprintf(buffer, sizeof buffer, "%.1f Mbps", mbps);
        if (!out.empty()) out += ' ';
        out += buffer;
    }
    return out;
}

}  // namespace relay
