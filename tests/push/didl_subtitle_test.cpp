#include <gtest/gtest.h>

#include <string>

#include "push/avtransport_soap.h"

namespace {

const MediaType kMp4{"video/mp4", MediaKind::Video};

TEST(DidlSubtitle, TheSubtitleIsAnnouncedThreeWaysAfterTheItemsRes) {
    const std::string video = "http://10.0.0.1:11661/tok/Film%20A.mkv";
    const std::string srt = "http://10.0.0.1:11661/tok/Film%20A.srt";
    const std::string didl = buildDidlLite(video, "Film A.mkv", kMp4, srt);
    EXPECT_NE(didl.find(" xmlns:sec=\"http://www.sec.co.kr/\" "), std::string::npos) << didl;
    const std::string tail = video +
                             "</res><res protocolInfo=\"http-get:*:text/srt:*\">" + srt +
                             "</res><sec:CaptionInfoEx sec:type=\"srt\">" + srt +
                             "</sec:CaptionInfoEx><sec:CaptionInfo sec:type=\"srt\">" + srt +
                             "</sec:CaptionInfo></item></DIDL-Lite>";
    ASSERT_GE(didl.size(), tail.size());
    EXPECT_EQ(didl.substr(didl.size() - tail.size()), tail);
    // Without a subtitle the document is what it always was.
    EXPECT_EQ(buildDidlLite(video, "Film A.mkv", kMp4),
              didl.substr(0, didl.size() - tail.size()) + video + "</res></item></DIDL-Lite>");

    // In the SOAP body: the document escaped once as a whole (standard), and the compact form
    // whose markup is escaped once around URLs escaped once; with a plain URL they agree.
    const std::string standard = buildSetUriBody(video, "Film A.mkv", kMp4, MetadataForm::Standard, srt);
    const std::string compact = buildSetUriBody(video, "Film A.mkv", kMp4, MetadataForm::Compact, srt);
    EXPECT_EQ(standard, compact);
    const std::string escapedTail =
        "&lt;/res&gt;&lt;res protocolInfo=\"http-get:*:text/srt:*\"&gt;" + srt +
        "&lt;/res&gt;&lt;sec:CaptionInfoEx sec:type=\"srt\"&gt;" + srt +
        "&lt;/sec:CaptionInfoEx&gt;&lt;sec:CaptionInfo sec:type=\"srt\"&gt;" + srt +
        "&lt;/sec:CaptionInfo&gt;&lt;/item&gt;&lt;/DIDL-Lite&gt;</CurrentURIMetaData>";
    EXPECT_NE(compact.find(escapedTail), std::string::npos) << compact;

    // An & in a URL: escaped once in the compact form, twice in the standard one.
    const std::string odd = "http://h/s.srt?a=1&b=2";
    EXPECT_NE(buildSetUriBody(video, "t", kMp4, MetadataForm::Compact, odd)
                  .find("&gt;http://h/s.srt?a=1&amp;b=2&lt;/sec:CaptionInfo&gt;"),
              std::string::npos);
    EXPECT_NE(buildSetUriBody(video, "t", kMp4, MetadataForm::Standard, odd)
                  .find("&gt;http://h/s.srt?a=1&amp;amp;b=2&lt;/sec:CaptionInfo&gt;"),
              std::string::npos);
    // No metadata: no subtitle either.
    EXPECT_EQ(buildSetUriBody(video, "t", kMp4, MetadataForm::Empty, srt).find("srt"),
              std::string::npos);
}

}  // namespace
