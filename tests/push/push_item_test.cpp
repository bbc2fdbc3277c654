#include "push/push_item.h"

#include <gtest/gtest.h>

#include <string>

TEST(UrlItem, TitledByTheLastPathSegmentAndTypedByItsExtension) {
    struct Case {
        std::string url;
        std::string title;
        MediaKind kind;
        std::string mime;  // when the kind is known
    } cases[] = {
        {"http://h/v/clip.mp4", "clip.mp4", MediaKind::Video, "video/mp4"},
        // The query and the fragment are no part of the name, even when they look like one.
        {"http://h/v/song.mp3?name=x.jpg&t=1#a.png", "song.mp3", MediaKind::Audio, "audio/mpeg"},
        {"http://h/get?file=a.mp4", "get", MediaKind::Unknown, ""},
        {"http://h/live", "live", MediaKind::Unknown, ""},
        {"http://h/shows/", "shows", MediaKind::Unknown, ""},
        // UTF-8 once decoded (电影.mp4); a space too.
        {"http://h/%E7%94%B5%E5%BD%B1.mp4?t=%E7%94%B5", "\xe7\x94\xb5\xe5\xbd\xb1.mp4",
         MediaKind::Video, "video/mp4"},
        {"http://h/a%20b.JPG", "a b.JPG", MediaKind::Image, "image/jpeg"},
        // Not UTF-8 once decoded (GBK bytes), or not an escape at all: as it stands.
        {"http://h/%B5%E7.ts", "%B5%E7.ts", MediaKind::Video, "video/mp2t"},
        {"http://h/100%25%zz%4", "100%%zz%4", MediaKind::Unknown, ""},
        // Without a path segment: the host, without user or port.
        {"http://user@tv.example:8080", "tv.example", MediaKind::Unknown, ""},
        {"http://[fe80::1]:8080/?x=1", "[fe80::1]", MediaKind::Unknown, ""},
        {"rtsp://10.0.0.7", "10.0.0.7", MediaKind::Unknown, ""},
        // Typed text keeps its line breaks in the URL, not in the name.
        {"http://10.0.0.5:11661/movie.mp4\n", "movie.mp4", MediaKind::Video, "video/mp4"},
        // Not a URL at all: its last segment still.
        {"C:/v/x.mkv", "x.mkv", MediaKind::Video, "video/x-matroska"},
        {"", "", MediaKind::Unknown, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const PushItem item = urlItem(c.url);
        EXPECT_EQ(item.url, c.url);
        EXPECT_EQ(item.title, c.title);
        EXPECT_EQ(item.type.kind, c.kind);
        if (c.kind != MediaKind::Unknown) {
            EXPECT_EQ(item.type.mime, c.mime);
        }
    }
}
