#pragma once

#include <string>
#include <string_view>

// What a media item is, as a renderer needs to hear it: the MIME type it checks before it
// plays (many TVs refuse a type they do not know with "Illegal MIME type"), the UPnP class
// a DIDL-Lite item gives, and the DLNA flags of its transfer.

enum class MediaKind { Video, Audio, Image, Unknown };

struct MediaType {
    std::string_view mime;  // "video/mp4"; "application/octet-stream" when unknown
    MediaKind kind = MediaKind::Unknown;
    // A live stream that has no end and cannot be seeked in (a relayed channel).
    bool live = false;
};

// By the name's extension (the text after its last '.', letter case ignored); a name or
// path may carry a query string or fragment, which is not part of the extension. Unknown
// extensions give application/octet-stream.
MediaType mediaTypeForName(std::string_view name);

// The UPnP class of a DIDL-Lite item: object.item.videoItem, audioItem.musicTrack or
// imageItem.photo. An unknown kind is described as video, the program's usual case.
std::string_view upnpClass(MediaKind kind);

// The DLNA.ORG_FLAGS value: streaming transfer for video and audio, interactive for images,
// with background transfer, connection stall and DLNA 1.5 set (32 hex digits).
std::string_view dlnaFlags(MediaKind kind);

// "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=...": byte seeks, not converted, the flags
// above. The same text is the fourth field of a protocolInfo and the value of the
// contentFeatures.dlna.org header.
std::string dlnaFeatures(MediaKind kind);

// The features of the type: dlnaFeatures of its kind, and for a live stream
// "DLNA.ORG_OP=00;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=0150...": neither byte nor time seeks, no
// connection stalling.
std::string dlnaFeaturesOf(const MediaType& type);

// "Streaming" for video and audio, "Interactive" for images: the transferMode.dlna.org value.
std::string_view dlnaTransferMode(MediaKind kind);
