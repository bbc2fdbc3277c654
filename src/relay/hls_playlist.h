#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// Reading an HLS playlist (master or media) into what the relay acts on. Pure: bytes in, a
// value or a plain reason out.
namespace relay {

// A playlist larger than this is not read: a live channel's playlist is a few KiB, and an
// origin that answers megabytes is broken or hostile.
inline constexpr std::size_t kMostPlaylistBytes = 4 * 1024 * 1024;
// Entries beyond these are not kept (the rest of the playlist is still read for its tags).
inline constexpr std::size_t kMostSegments = 20000;
inline constexpr std::size_t kMostVariants = 256;

struct HlsKey {
    enum class Method { None, Aes128, SampleAes, Other };
    Method method = Method::None;
    std::string methodName;  // as written, for the refusal message
    std::string uri;         // as written, unresolved
    std::optional<std::array<std::uint8_t, 16>> iv;
};

struct HlsSegment {
    std::uint64_t sequence = 0;
    double duration = 0;      // seconds, from EXTINF
    std::string uri;          // as written, unresolved
    HlsKey key;               // the key in force for this segment
    std::string mapUri;       // EXT-X-MAP in force (fMP4 init section); empty for MPEG-TS
    bool byteRange = false;   // a sub-range of a resource (EXT-X-BYTERANGE)
};

struct HlsVariant {
    std::string uri;  // as written, unresolved
    std::uint64_t bandwidth = 0;
    int width = 0;  // 0: no RESOLUTION
    int height = 0;
};

struct HlsPlaylist {
    enum class Kind { Master, Media };
    Kind kind = Kind::Media;
    std::vector<HlsVariant> variants;  // Master
    // Media:
    int targetDuration = 0;  // seconds; at least 1 once read
    std::uint64_t mediaSequence = 0;
    bool endList = false;
    std::vector<HlsSegment> segments;
};

// Whether text is an HLS playlist at all: #EXTM3U first (after a UTF-8 byte-order mark and
// blanks) and at least one tag only HLS uses. A plain .m3u channel list is not.
bool looksLikeHls(std::string_view text);

// Reads a playlist; a string says in plain words why it cannot be used.
std::variant<HlsPlaylist, std::string> parseHlsPlaylist(std::string_view text);

// The variant a TV gets: the highest BANDWIDTH among those whose RESOLUTION fits 1920x1080;
// when none says a resolution that fits, the highest of all. nullopt for no variants.
std::optional<std::size_t> chooseVariant(const std::vector<HlsVariant>& variants);

// "1280x720 2.1 Mbps", "2.1 Mbps", "1280x720", or empty.
std::string variantText(const HlsVariant& variant);

// An attribute list (NAME=VALUE,...) as pairs; quoted values without their quotes. What does
// not read as an attribute is skipped up to the next comma.
std::vector<std::pair<std::string, std::string>> parseAttributeList(std::string_view text);

}  // namespace relay
