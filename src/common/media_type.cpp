/*
 * Maps a file name or URL to its MIME type and media kind from a fixed extension table, and
 * derives from the kind the UPnP class, DLNA features text and transfer mode a renderer is told.
 * The kind from mediaTypeForName feeds the other functions; live is never set here, so
 * dlnaFeaturesOf gives the live flags only when a caller sets it.
 */
#include "common/media_type.h"

#include "common/strings.h"

namespace {

// One row of the extension table; its views point at string literals, so the mime of a returned
// MediaType stays valid for the whole run.
struct Known {
    std::string_view extension;
    std::string_view mime;
    MediaKind kind;
};

// The types renderers recognise for the files users push; each extension once.
constexpr Known KNOWN_TYPES[] = {
    {"mp4", "video/mp4", MediaKind::Video},
    {"m4v", "video/mp4", MediaKind::Video},
    {"mkv", "video/x-matroska", MediaKind::Video},
    {"webm", "video/webm", MediaKind::Video},
    {"avi", "video/x-msvideo", MediaKind::Video},
    {"mov", "video/quicktime", MediaKind::Video},
    {"ts", "video/mp2t", MediaKind::Video},
    {"m2ts", "video/mp2t", MediaKind::Video},
    {"mts", "video/mp2t", MediaKind::Video},
    {"mpg", "video/mpeg", MediaKind::Video},
    {"mpeg", "video/mpeg", MediaKind::Video},
    {"wmv", "video/x-ms-wmv", MediaKind::Video},
    {"flv", "video/x-flv", MediaKind::Video},
    {"mp3", "audio/mpeg", MediaKind::Audio},
    {"m4a", "audio/mp4", MediaKind::Audio},
    {"aac", "audio/aac", MediaKind::Audio},
    {"flac", "audio/flac", MediaKind::Audio},
    {"wav", "audio/wav", MediaKind::Audio},
    {"ogg", "audio/ogg", MediaKind::Audio},
    {"jpg", "image/jpeg", MediaKind::Image},
    {"jpeg", "image/jpeg", MediaKind::Image},
    {"png", "image/png", MediaKind::Image},
    {"gif", "image/gif", MediaKind::Image},
    {"bmp", "image/bmp", MediaKind::Image},
};

constexpr std::string_view OCTET_STREAM = "application/octet-stream";

}  // namespace

MediaType mediaTypeForName(std::string_view name) {
    name = name.substr(0, name.find_first_of("?#"));
    const std::size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return {OCTET_STREAM, MediaKind::Unknown};
    // A name ending in '.' gives an empty extension, which matches no row.
    const std::string_view extension = name.substr(dot + 1);
    // A linear scan with ASCII case folded, so "Movie.MKV" gives video/x-matroska; the first
    // matching row wins.
    for (const Known& k : KNOWN_TYPES)
        if (equalsIgnoringCase(extension, k.extension)) return {k.mime, k.kind};
    return {OCTET_STREAM, MediaKind::Unknown};
}

std::string_view upnpClass(MediaKind kind) {
    if (kind == MediaKind::Audio) return "object.item.audioItem.musicTrack";
    if (kind == MediaKind::Image) return "object.item.imageItem.photo";
    // Video and Unknown both fall through to here.
    return "object.item.videoItem";
}

std::string_view dlnaFlags(MediaKind kind) {
    // Only images take the first constant; audio, video and unknown share the second.
    return kind == MediaKind::Image ? "00F00000000000000000000000000000"
                                    : "01700000000000000000000000000000";
}

std::string dlnaFeatures(MediaKind kind) {
    std::string features = "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=";
    features += dlnaFlags(kind);
    return features;
}

std::string dlnaFeaturesOf(const MediaType& type) {
    // The live text is fixed and ignores the kind.
    if (!type.live) return dlnaFeatures(type.kind);
    // Flags of a live stream: streaming and background transfer, DLNA 1.5, and no connection
    // stalling: a TV that stops reading for long is moved on to the live point, not served
    // from where it stopped.
    return "DLNA.ORG_OP=00;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01500000000000000000000000000000";
}

std::string_view dlnaTransferMode(MediaKind kind) {
    // Unknown kinds count as streams here too.
    return kind == MediaKind::Image ? "Interactive" : "Streaming";
}
