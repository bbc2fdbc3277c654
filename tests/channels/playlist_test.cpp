#include "channels/playlist.h"

#include <gtest/gtest.h>

#include "channels/channel_test_support.h"
#include "common/utf.h"

using namespace std::string_literals;
using playlist::ExportFormat;
using playlist::ImportKind;
using Rows = std::vector<ui::Channel>;

TEST(ParseM3u8, Table) {
    struct Case {
        const char* what;
        std::string text;
        bool headOk;
        Rows want;
    };
    const Case cases[] = {
        {"as the export writes it",
         "#EXTM3U\r\n#EXTINF:-1 ,CCTV1\r\nhttp://a/1\r\n#EXTINF:-1 ,CCTV2\r\nhttps://a/2\r\n",
         true,
         {{"CCTV1", "http://a/1"}, {"CCTV2", "https://a/2"}}},
        {"attributes before the comma",
         "#EXTM3U\r\n#EXTINF:-1 tvg-id=\"c1\" tvg-logo=\"http://l/1.png\",CCTV1\r\nhttp://a/1",
         true,
         {{"CCTV1", "http://a/1"}}},
        {"a comma inside an attribute ends the search there",
         "#EXTM3U\r\n#EXTINF:-1 group-title=\"news,sport\",CCTV1\r\nhttp://a/1\r\n",
         true,
         {{"sport\",CCTV1", "http://a/1"}}},
        {"further commas and a leading space stay in the name",
         "#EXTM3U\r\n#EXTINF:-1, A, B\r\nhttp://a/1\r\n",
         true,
         {{" A, B", "http://a/1"}}},
        {"no head line", "#EXTINF:-1,A\r\nhttp://a/1\r\n", false, {{"A", "http://a/1"}}},
        {"last URL without CR LF",
         "#EXTM3U\r\n#EXTINF:-1,A\r\nhttp://a/1\r\n#EXTINF:-1,B\r\nhttp://b",
         true,
         {{"A", "http://a/1"}, {"B", "http://b"}}},
        {"text before http on the URL line is not part of the URL",
         "#EXTM3U\r\n#EXTINF:-1,A\r\n  http://a/1\r\n",
         true,
         {{"A", "http://a/1"}}},
        {"lines between name and URL, directives holding http among them",
         "#EXTM3U\r\n#EXTINF:-1,A\r\n#EXTVLCOPT:http-user-agent=Box\r\n#EXTGRP:x\r\n\r\n"
         "http://a/1\r\n#EXTINF:-1,B\r\nhttp://b\r\n",
         true,
         {{"A", "http://a/1"}, {"B", "http://b"}}},
        {"bare LF line ends",
         "#EXTM3U\n#EXTINF:-1,A\nhttp://a/1\n#EXTINF:-1,B\nhttp://b\n",
         true,
         {{"A", "http://a/1"}, {"B", "http://b"}}},
        {"info line without a comma: empty name, the next entry intact",
         "#EXTM3U\r\n#EXTINF:-1 tvg-id=\"x\"\r\nhttp://a/1\r\n#EXTINF:-1,B\r\nhttp://b\r\n",
         true,
         {{"", "http://a/1"}, {"B", "http://b"}}},
        {"name on the last line, no URL after it",
         "#EXTM3U\r\n#EXTINF:-1,A\r\nhttp://a/1\r\n#EXTINF:-1,B",
         true,
         {{"A", "http://a/1"}}},
        {"an entry without an http URL does not take the next entry's",
         "#EXTM3U\r\n#EXTINF:-1,A\r\nrtp://239.1.1.1:5000\r\n#EXTINF:-1,B\r\nhttp://b\r\n",
         true,
         {{"B", "http://b"}}},
        {"the word EXTINF inside a directive or a URL starts no entry",
         "#EXTM3U\r\n#EXTINF:-1,A\r\n#EXTGRP:EXTINF list\r\nhttp://a/EXTINF.m3u8\r\n"
         "#EXTINF:-1,B\r\nhttp://b\r\n",
         true,
         {{"A", "http://a/EXTINF.m3u8"}, {"B", "http://b"}}},
        {"no http anywhere after the name", "#EXTM3U\r\n#EXTINF:-1,A\r\nrtp://x\r\n", true, {}},
        {"no EXTINF", "#EXTM3U\r\nhttp://a/1\r\n", true, {}},
        {"empty", "", false, {}},
    };
    for (const auto& c : cases) {
        const auto got = playlist::parseM3u8Playlist(c.text);
        EXPECT_EQ(got.headOk, c.headOk) << c.what;
        EXPECT_EQ(got.entries, c.want) << c.what;
    }
}

TEST(ParseTxt, Table) {
    struct Case {
        const char* what;
        std::string text;
        bool anyComma;
        Rows want;
    };
    const Case cases[] = {
        {"two full lines",
         "A,http://a\r\nB,http://b\r\n",
         true,
         {{"A", "http://a"}, {"B", "http://b"}}},
        {"second line without CR LF",
         "A,http://a\r\nB,http://b",
         true,
         {{"A", "http://a"}, {"B", "http://b"}}},
        {"empty lines after",
         "A,http://a\r\nB,http://b\r\n\r\n\r\n",
         true,
         {{"A", "http://a"}, {"B", "http://b"}}},
        {"two commas: the URL keeps the second",
         "A,http://a/?x=1,2\r\n",
         true,
         {{"A", "http://a/?x=1,2"}}},
        {"second line has no comma", "A,http://a\r\nnothing here\r\n", true, {{"A", "http://a"}}},
        {"a line without a comma is skipped, the next ones read",
         "A,http://a\r\n#genre\r\nB,http://b\r\nC,http://c",
         true,
         {{"A", "http://a"}, {"B", "http://b"}, {"C", "http://c"}}},
        {"bare LF line ends",
         "A,http://a\nB,http://b\n",
         true,
         {{"A", "http://a"}, {"B", "http://b"}}},
        {"nothing trimmed, empty name",
         " A , http://a \r\n,http://b\r\n",
         true,
         {{" A ", " http://a "}, {"", "http://b"}}},
        {"no comma at all", "A http://a\r\nB\r\n", false, {}},
        {"empty", "", false, {}},
    };
    for (const auto& c : cases) {
        const auto got = playlist::parseTxtPlaylist(c.text);
        EXPECT_EQ(got.anyComma, c.anyComma) << c.what;
        EXPECT_EQ(got.entries, c.want) << c.what;
    }
}

TEST(DecodePlaylistText, ByteOrderMarksAndEncodings) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string want;
    };
    const Case cases[] = {
        {"utf-8 mark dropped", "\xEF\xBB\xBF#EXTM3U", "#EXTM3U"},
        {"no mark", "#EXTM3U", "#EXTM3U"},
        {"a file saved twice with a mark: both dropped", "\xEF\xBB\xBF\xEF\xBB\xBF#EXTM3U",
         "#EXTM3U"},
        {"a utf-16 file whose text starts with the mark again", "\xFF\xFE\xFF\xFE#\0"s, "#"},
        {"utf-8 chinese kept", "\xE6\xB9\x96\xE5\x8D\x97,x", "\xE6\xB9\x96\xE5\x8D\x97,x"},
        {"names outside code page 936 kept", "\xC3\x9Cn\xC3\xAF \xEB\x89\xB4\xEC\x8A\xA4,x",
         "\xC3\x9Cn\xC3\xAF \xEB\x89\xB4\xEC\x8A\xA4,x"},
        {"text ends at the first NUL", "A,b\0C,d"s, "A,b"},
        {"utf-16 little-endian",
         "\xFF\xFE"
         "A\0,\0\x56\x6E\x57\x53"s,
         "A,\xE6\xB9\x96\xE5\x8D\x97"},
        {"utf-16 big-endian", "\xFE\xFF\0A\0,\x6E\x56\x53\x57"s, "A,\xE6\xB9\x96\xE5\x8D\x97"},
        {"utf-16 pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
        {"utf-16 with an odd last byte",
         "\xFF\xFE"
         "A\0B"s,
         "A"},
        {"utf-16 ends at a NUL unit",
         "\xFF\xFE"
         "A\0\0\0B\0"s,
         "A"},
        {"utf-16 mark alone", "\xFF\xFE", ""},
        {"one byte", "\xFF", "\xEF\xBF\xBD"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(playlist::decodePlaylistText(c.bytes), c.want) << c.what;
}

// Mending only the runs of high bytes must give what converting the whole text gives,
// broken sequences next to ASCII included.
TEST(DecodePlaylistText, RunsConvertLikeTheWholeText) {
    const std::string texts[] = {
        "A,\xE6\xB9\x96\xE5\x8D\x97\r\nB,http://x/\xE4\xB8\xAD?q=1",
        "cut \xE6\xB9,x\xE5\r\n\xB9\x96 lone continuation",
        "\xF0\x9F\x98\x80 outside the BMP, \xF0\x9F\x98 cut",
        "\xC0\xAF overlong \xED\xA0\x80 surrogate \xFF\xFE bytes",
        "\xBA\xFE\xC4\xCF gbk bytes",
    };
    for (const auto& t : texts) {
        const std::string whole = codepage::fromUtf16(
            codepage::toUtf16(t, codepage::CodePage::Utf8), codepage::CodePage::Utf8);
        EXPECT_EQ(playlist::decodePlaylistText(t), whole) << ::testing::PrintToString(t);
    }
}

// A file in GBK without a mark is read as UTF-8: its names arrive damaged, but as
// well-formed UTF-8 (replacement characters), never as bytes the list cannot show.
TEST(DecodePlaylistText, GbkWithoutMarkArrivesDamaged) {
    const std::string gbkName = "\xBA\xFE\xC4\xCF\xCE\xC0\xCA\xD3";  // 湖南卫视
    const std::string text = playlist::decodePlaylistText(gbkName + ",http://a\r\n");
    const auto rows = playlist::parseTxtPlaylist(text).entries;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(isUtf8(rows[0].name));
    EXPECT_NE(rows[0].name.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(rows[0].url, "http://a");
}

TEST(WritePlaylist, BuiltinChannelsByteForByte) {
    const std::string urls[] = {
        "http://cph-p2p-msl.akamaized.net/hls/live/2000341/test/master.m3u8",
        "http://demo.unified-streaming.com/k8s/live/stable/scte35.isml/.m3u8",
        "http://moctobpltc-i.akamaihd.net/hls/live/571329/eight/playlist.m3u8",
        "http://playertest.longtailvideo.com/adaptive/wowzaid3/playlist.m3u8",
        "http://devimages.apple.com.edgekey.net/streaming/examples/bipbop_4x3/"
        "bipbop_4x3_variant.m3u8",
        "http://d3rlna7iyyu8wu.cloudfront.net/skip_armstrong/skip_armstrong_multichannel_subs.m3u8",
        "http://bitdash-a.akamaihd.net/content/sintel/hls/playlist.m3u8?channel=live&lang=zh",
    };
    const std::string names[] = {"CCTV1",
                                 "CCTV2",
                                 "CCTV3",
                                 "CCTV4",
                                 "\xE6\xB9\x96\xE5\x8D\x97\xE5\x8D\xAB\xE8\xA7\x86",
                                 "\xE4\xB8\x9C\xE6\x96\xB9\xE5\x8D\xAB\xE8\xA7\x86",
                                 "\xE6\xB5\x99\xE6\xB1\x9F\xE5\x8D\xAB\xE8\xA7\x86"};
    std::string txt, m3u8 = "#EXTM3U\r\n";
    for (int i = 0; i < 7; ++i) {
        txt += names[i] + "," + urls[i] + "\r\n";
        m3u8 += "#EXTINF:-1 ," + names[i] + "\r\n" + urls[i] + "\r\n";
    }
    EXPECT_EQ(playlist::writeTxtPlaylist(builtinRows()), txt);
    EXPECT_EQ(playlist::writeM3u8Playlist(builtinRows()), m3u8);
    EXPECT_EQ(playlist::writeTxtPlaylist({}), "");
    EXPECT_EQ(playlist::writeM3u8Playlist({}), "#EXTM3U\r\n");
}

// Names and URLs in any language leave byte for byte as the list holds them.
TEST(WritePlaylist, NonAsciiRowsLeaveAsTheyAre) {
    const Rows rows = {{"\xC3\x9Cn\xC3\xAF \xE5\x90\x8D", "http://a/\xE9\xA2\x91\xE9\x81\x93"}};
    EXPECT_EQ(playlist::writeTxtPlaylist(rows),
              "\xC3\x9Cn\xC3\xAF \xE5\x90\x8D,http://a/\xE9\xA2\x91\xE9\x81\x93\r\n");
    EXPECT_EQ(playlist::writeM3u8Playlist(rows),
              "#EXTM3U\r\n#EXTINF:-1 ,\xC3\x9Cn\xC3\xAF \xE5\x90\x8D\r\nhttp://a/\xE9\xA2\x91\xE9\x81\x93\r\n");
}

// Rows far longer than any fixed line buffer: names of 300 Chinese characters and tokenised
// URLs of several kilobytes leave and come back whole.
TEST(WritePlaylist, RoundTripsThroughBothFormats) {
    std::string longName;
    for (int i = 0; i < 300; ++i) longName += "\xE4\xB8\xAD";  // 中
    std::string longUrl = "http://cdn.example/live/index.m3u8?token=";
    while (longUrl.size() < 5000) longUrl += "abcdef0123456789";
    Rows rows = builtinRows();
    rows.push_back({longName + "HD", longUrl + "&name=\xE4\xB8\xAD"});
    // Korean, Arabic, Vietnamese and a character outside the BMP: none of them in GBK.
    rows.push_back({"\xEB\x89\xB4\xEC\x8A\xA4", "http://h/kr"});
    rows.push_back({"\xD9\x82\xD9\x86\xD8\xA7\xD8\xA9", "http://h/ar"});
    rows.push_back({"Th\xE1\xBB\x9Di s\xE1\xBB\xB1", "http://h/vn/\xE1\xBB\x9D"});
    rows.push_back({"\xF0\x9F\x93\xBA TV", "http://h/emoji"});

    const std::string txt = playlist::writeTxtPlaylist(rows);
    EXPECT_EQ(playlist::parseTxtPlaylist(playlist::decodePlaylistText(txt)).entries, rows);
    const std::string m3u8 = playlist::writeM3u8Playlist(rows);
    const auto parsed = playlist::parseM3u8Playlist(playlist::decodePlaylistText(m3u8));
    EXPECT_TRUE(parsed.headOk);
    EXPECT_EQ(parsed.entries, rows);
}

TEST(SelectedFiles, SingleAndMultipleSelections) {
    struct Case {
        const char* what;
        std::string buffer;
        std::size_t offset;
        char separator;
        std::vector<std::pair<std::string, std::string>> want;  // path, name
    };
    const Case cases[] = {
        {"one file", "C:\\tv\\a.m3u8\0"s, 6, '\\', {{"C:\\tv\\a.m3u8", "a.m3u8"}}},
        {"one file at a drive's root", "C:\\a.txt\0"s, 3, '\\', {{"C:\\a.txt", "a.txt"}}},
        {"several files in a folder",
         "C:\\tv\0b.txt\0a.m3u8\0\0"s,
         6,
         '\\',
         {{"C:\\tv\\b.txt", "b.txt"}, {"C:\\tv\\a.m3u8", "a.m3u8"}}},
        {"several files at a drive's root",
         "C:\\\0a.txt\0b.txt\0\0"s,
         4,
         '\\',
         {{"C:\\a.txt", "a.txt"}, {"C:\\b.txt", "b.txt"}}},
        {"a folder with a dot", "C:\\my.tv\0a\0\0"s, 9, '\\', {{"C:\\my.tv\\a", "a"}}},
        // 運 (DF 5C) ends the folder's name: its second byte is no separator.
        {"several files in a folder whose name ends in 0x5C",
         "D:\\\xDF\x5C\0a.txt\0b.txt\0\0"s,
         6,
         '\\',
         {{"D:\\\xDF\x5C\\a.txt", "a.txt"}, {"D:\\\xDF\x5C\\b.txt", "b.txt"}}},
        {"posix path, offset 0", "/tmp/x/a.txt\0"s, 0, '/', {{"/tmp/x/a.txt", "/tmp/x/a.txt"}}},
        {"posix, several files",
         "/tmp/x\0a.txt\0b\0\0"s,
         7,
         '/',
         {{"/tmp/x/a.txt", "a.txt"}, {"/tmp/x/b", "b"}}},
        {"list not ended by a second NUL", "C:\\tv\0a.txt"s, 6, '\\', {{"C:\\tv\\a.txt", "a.txt"}}},
        {"offset at the end of the path", "C:\\tv\\\0"s, 6, '\\', {}},
        {"empty buffer", std::string(260, '\0'), 0, '\\', {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& f : playlist::selectedFiles(c.buffer, c.offset, c.separator))
            got.emplace_back(f.path, f.name);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(PlaylistKinds, ImportAndExportExtensions) {
    const std::pair<const char*, ImportKind> imports[] = {
        {"a.m3u8", ImportKind::M3u8},    {"A.M3U8", ImportKind::M3u8}, {"a.Txt", ImportKind::Txt},
        {"a.b.txt", ImportKind::Txt},    {"a.m3u", ImportKind::None},  {"noext", ImportKind::None},
        {"a.txt.bak", ImportKind::None},
    };
    for (const auto& [name, kind] : imports) EXPECT_EQ(playlist::importKindFor(name), kind) << name;

    const std::pair<const char*, ExportFormat> exports[] = {
        {"C:\\tv\\list.txt", ExportFormat::Txt},       {"C:\\tv\\list.m3u8", ExportFormat::M3u8},
        {"C:\\tv\\list.TXT", ExportFormat::None},      {"C:\\tv\\list.M3U8", ExportFormat::None},
        {"C:\\tv\\list.m3u8.txt", ExportFormat::Txt},  {"C:\\my.m3u8\\list", ExportFormat::None},
        {"C:\\my.txt\\list.m3u8", ExportFormat::M3u8}, {"/tmp/my.txt/list", ExportFormat::None},
        {"C:\\tv\\list.", ExportFormat::None},
    };
    for (const auto& [path, format] : exports)
        EXPECT_EQ(playlist::exportFormatFor(path), format) << path;
}
