/*
 * Checks how a file name or URL maps to a MIME type and a media kind, and how that kind picks the
 * UPnP class, DLNA features string and transfer mode used to describe an item. The type comes only
 * from the extension of the last path component, compared without case, after any query or
 * fragment is dropped. Anything unmatched, including playlists, gives application/octet-stream
 * with kind Unknown.
 */
#include "common/media_type.h"

#include <gtest/gtest.h>

namespace {

TEST(MediaType, ByTheExtensionOfTheNameAloneIgnoringCase) {
    const struct {
        const char* name;
        const char* mime;
        MediaKind kind;
    } cases[] = {
        {"movie.mp4", "video/mp4", MediaKind::Video},
        {"C:\\Videos\\Holiday.MP4", "video/mp4", MediaKind::Video},
        {"clip.m4v", "video/mp4", MediaKind::Video},
        {"a.mkv", "video/x-matroska", MediaKind::Video},
        {"a.webm", "video/webm", MediaKind::Video},
        {"a.AVI", "video/x-msvideo", MediaKind::Video},
        {"a.mov", "video/quicktime", MediaKind::Video},
        {"a.ts", "video/mp2t", MediaKind::Video},
        {"a.m2ts", "video/mp2t", MediaKind::Video},
        {"a.mts", "video/mp2t", MediaKind::Video},
        {"a.mpg", "video/mpeg", MediaKind::Video},
        {"a.mpeg", "video/mpeg", MediaKind::Video},
        {"a.wmv", "video/x-ms-wmv", MediaKind::Video},
        {"a.flv", "video/x-flv", MediaKind::Video},
        {"song.mp3", "audio/mpeg", MediaKind::Audio},
        {"song.m4a", "audio/mp4", MediaKind::Audio},
        {"song.aac", "audio/aac", MediaKind::Audio},
        {"song.flac", "audio/flac", MediaKind::Audio},
        {"song.wav", "audio/wav", MediaKind::Audio},
        {"song.ogg", "audio/ogg", MediaKind::Audio},
        {"photo.jpg", "image/jpeg", MediaKind::Image},
        {"photo.JPEG", "image/jpeg", MediaKind::Image},
        {"photo.png", "image/png", MediaKind::Image},
        {"anim.GIF", "image/gif", MediaKind::Image},
        {"scan.bmp", "image/bmp", MediaKind::Image},
        // The URL forms a renderer or a list row gives: query and fragment are no extension.
        {"http://h/live/a.mp4?token=1.flv", "video/mp4", MediaKind::Video},
        {"http://h/a.mkv#t=10", "video/x-matroska", MediaKind::Video},
        // Unknown: no extension, a dot in a folder name only, an extension we do not know, a
        // name that only looks like one, a stream playlist (renderers take it as video/*).
        {"README", "application/octet-stream", MediaKind::Unknown},
        {"/films.mp4/readme", "application/octet-stream", MediaKind::Unknown},
        {"C:\\a.mp4\\b", "application/octet-stream", MediaKind::Unknown},
        {"a.docx", "application/octet-stream", MediaKind::Unknown},
        {"a.mp4x", "application/octet-stream", MediaKind::Unknown},
        {"a.", "application/octet-stream", MediaKind::Unknown},
        {"http://h/live/index.m3u8", "application/octet-stream", MediaKind::Unknown},
        {"", "application/octet-stream", MediaKind::Unknown},
    };
    // Both slash and backslash end a folder name, so "C:\a.mp4\b" has no extension. The extension
    // must match whole, so "a.mp4x" and a bare trailing dot are Unknown.
    for (const auto& c : cases) {
        // For the query case, "?token=1.flv" is dropped before the extension is looked for, so the
        // dot that counts is the one in "a.mp4".
        const MediaType t = mediaTypeForName(c.name);
        EXPECT_EQ(t.mime, c.mime) << c.name;
        EXPECT_EQ(t.kind, c.kind) << c.name;
    }
}

TEST(MediaType, ClassFlagsAndTransferModeFollowTheKind) {
    EXPECT_EQ(upnpClass(MediaKind::Video), "object.item.videoItem");
    // Unknown falls back to the video class, the same as Video.
    EXPECT_EQ(upnpClass(MediaKind::Unknown), "object.item.videoItem");
    EXPECT_EQ(upnpClass(MediaKind::Audio), "object.item.audioItem.musicTrack");
    EXPECT_EQ(upnpClass(MediaKind::Image), "object.item.imageItem.photo");

    EXPECT_EQ(dlnaFeatures(MediaKind::Video),
              "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000");
    // Audio and video share one features string, and images differ only in the flags field. That
    // field is 32 characters long for images.
    EXPECT_EQ(dlnaFeatures(MediaKind::Audio), dlnaFeatures(MediaKind::Video));
    EXPECT_EQ(dlnaFeatures(MediaKind::Image),
              "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=00F00000000000000000000000000000");
    EXPECT_EQ(dlnaFlags(MediaKind::Image).size(), 32u);

    // Audio and video use Streaming, and images use Interactive.
    EXPECT_EQ(dlnaTransferMode(MediaKind::Video), "Streaming");
    EXPECT_EQ(dlnaTransferMode(MediaKind::Audio), "Streaming");
    EXPECT_EQ(dlnaTransferMode(MediaKind::Image), "Interactive");
}

}  // namespace
