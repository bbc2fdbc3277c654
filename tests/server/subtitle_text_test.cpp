/*
 * Tests how subtitle bytes become UTF-8 SRT text. guessEncoding picks the encoding, toUtf8 decodes
 * it, and subtitleToSrt runs both and then turns SRT, ASS, SSA or WebVTT cues into numbered SRT
 * with CR LF line ends, or returns a refusal reason and no text. The same cues are kept in several
 * encodings, so every encoding case expects one of two UTF-8 constants. Choosing the subtitle file
 * that sits beside a video, and the name it is served under, are tested last.
 */
#include "server/subtitle_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf.h"
#include "platform/codepage.h"

namespace subtitle {
namespace {

// Two cues of simplified Chinese, as UTF-8 and as GBK bytes; the same in traditional
// characters as UTF-8 and as Big5 bytes.
const std::string kSimplified =
    "1\r\n00:00:01,000 --> 00:00:02,500\r\n\xe6\x88\x91\xe4\xbb\xac\xe4\xbb\x8a\xe5\xa4\xa9\xe5"
    "\x8e\xbb\xe7\x9c\x8b\xe7\x94\xb5\xe5\xbd\xb1\xef\xbc\x8c\xe4\xbd\xa0\xe8\xa6\x81\xe4\xb8\x8d"
    "\xe8\xa6\x81\xe4\xb8\x80\xe8\xb5\xb7\xe6\x9d\xa5\xef\xbc\x9f\r\n\r\n2\r\n00:00:03,000 --> "
    "00:00:04,000\r\n\xe8\xbf\x99\xe6\x98\xaf\xe7\xac\xac\xe4\xba\x8c\xe5\x8f\xa5\xe8\xaf\x9d\xe3"
    "\x80\x82\r\n";
const std::string kSimplifiedGbk =
    "1\r\n00:00:01,000 --> 00:00:02,500\r\n\xce\xd2\xc3\xc7\xbd\xf1\xcc\xec\xc8\xa5\xbf\xb4\xb5"
    "\xe7\xd3\xb0\xa3\xac\xc4\xe3\xd2\xaa\xb2\xbb\xd2\xaa\xd2\xbb\xc6\xf0\xc0\xb4\xa3\xbf\r\n\r\n2"
    "\r\n00:00:03,000 --> 00:00:04,000\r\n\xd5\xe2\xca\xc7\xb5\xda\xb6\xfe\xbe\xe4\xbb\xb0\xa1\xa3"
    "\r\n";
const std::string kTraditional =
    "1\r\n00:00:01,000 --> 00:00:02,500\r\n\xe6\x88\x91\xe5\x80\x91\xe4\xbb\x8a\xe5\xa4\xa9\xe5"
    "\x8e\xbb\xe7\x9c\x8b\xe9\x9b\xbb\xe5\xbd\xb1\xef\xbc\x8c\xe4\xbd\xa0\xe8\xa6\x81\xe4\xb8\x8d"
    "\xe8\xa6\x81\xe4\xb8\x80\xe8\xb5\xb7\xe4\xbe\x86\xef\xbc\x9f\r\n\r\n2\r\n00:00:03,000 --> "
    "00:00:04,000\r\n\xe9\x80\x99\xe6\x98\xaf\xe7\xac\xac\xe4\xba\x8c\xe5\x8f\xa5\xe8\xa9\xb1\xe3"
    "\x80\x82\r\n";
// The literal is broken after some escapes because a hex escape would otherwise swallow a
// following A or C as further hex digits.
const std::string kTraditionalBig5 =
    "1\r\n00:00:01,000 --> 00:00:02,500\r\n\xa7\xda\xad\xcc\xa4\xb5\xa4\xd1\xa5h\xac\xdd\xb9q\xbcv"
    "\xa1"
    "A\xa7"
    "A\xadn\xa4\xa3\xadn\xa4@\xb0_\xa8\xd3\xa1H\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n"
    "\xb3o\xacO\xb2\xc4\xa4G\xa5y\xb8\xdc\xa1"
    "C\r\n";

// Turns UTF-8 into UTF-16 code units and writes each one as two bytes in the chosen order, with
// U+FEFF first when a BOM is wanted. For example, A (0x0041) becomes 00 41 big-endian and 41 00
// little-endian.
std::string utf16Bytes(std::string_view utf8, bool bigEndian, bool bom) {
    std::string out;
    const auto put = [&](char16_t c) {
        // The cast to char keeps only the low eight bits, so hi is the upper byte of the unit and
        // lo the lower.
        const char hi = static_cast<char>(c >> 8);
        const char lo = static_cast<char>(c & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    if (bom) put(u'\uFEFF');
    for (const char16_t c : utf8ToUtf16(utf8)) put(c);
    return out;
}

TEST(SubtitleText, CodePageIsGuessedFromTheBytesAndConvertedToUtf8) {
    const struct {
        const char* what;
        std::string bytes;
        Encoding want;
        std::string text;
    } cases[] = {
        {"UTF-8", kSimplified, Encoding::Utf8, kSimplified},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + kSimplified, Encoding::Utf8, kSimplified},
        {"UTF-16 LE with BOM", utf16Bytes(kSimplified, false, true), Encoding::Utf16Le,
         kSimplified},
        {"UTF-16 BE with BOM", utf16Bytes(kTraditional, true, true), Encoding::Utf16Be,
         kTraditional},
        {"UTF-16 LE without BOM", utf16Bytes(kSimplified, false, false), Encoding::Utf16Le,
         kSimplified},
        {"UTF-16 BE without BOM", utf16Bytes(kTraditional, true, false), Encoding::Utf16Be,
         kTraditional},
        {"GBK", kSimplifiedGbk, Encoding::Gb18030, kSimplified},
        {"Big5", kTraditionalBig5, Encoding::Big5, kTraditional},
        // A GB18030 four-byte sequence: U+00C0, which GBK lacks.
        {"GB18030", kSimplifiedGbk + "\x81" "0" "\x86" "8\r\n", Encoding::Gb18030,
         kSimplified + "\xc3\x80\r\n"},
    };
    // Wine reads GB18030 as GBK: it has no four-byte sequences.
    const bool fourBytes =
        codepage::toUtf16("\x81" "0" "\x86" "8", codepage::CodePage::Gb18030) == u"\u00C0";
    // GBK bytes are expected as Gb18030 because GB18030 includes GBK's two-byte codes. The GB18030
    // row is skipped where the platform cannot decode its four-byte sequence.
    for (const auto& c : cases) {
        if (!fourBytes && std::string_view(c.what) == "GB18030") continue;
        EXPECT_EQ(guessEncoding(c.bytes), c.want) << c.what;
        EXPECT_EQ(toUtf8(c.bytes, c.want), c.text) << c.what;
        // The converter runs the same guess and decode, so an SRT input in any encoding must come
        // out equal to its UTF-8 constant.
        const Converted converted = subtitleToSrt(c.bytes);
        EXPECT_EQ(converted.refusal, Refusal::None) << c.what;
        EXPECT_EQ(converted.format, Format::Srt) << c.what;
        EXPECT_EQ(converted.srt, c.text) << c.what << ": SRT keeps its bytes, only in UTF-8";
    }
}

TEST(SubtitleText, AssDialogueBecomesSrtInOrderWithoutOverrides) {
    const std::string script =
        "\xEF\xBB\xBF[Script Info]\r\nTitle: x\r\nScriptType: v4.00+\r\n\r\n"
        "[V4+ Styles]\r\nFormat: Name, Fontname\r\nStyle: Default,Arial\r\n\r\n"
        "[Events]\r\n"
        "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\r\n"
        "Dialogue: 0,0:00:05.50,0:00:07.00,Default,,0,0,0,,{\\an8}Second, with a comma\r\n"
        "Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,not shown\r\n"
        "Dialogue: 0,0:00:01.00,0:00:02.25,Default,,0,0,0,,{\\i1}First{\\i0} line\\Nnext"
        "\\hline\r\n"
        "Dialogue: 0,1:02:03.04,1:02:04.00,Default,,0,0,0,,{\\pos(1,2)}\r\n";
    // The UTF-8 BOM before [Script Info] does not hide the format.
    EXPECT_EQ(detectFormat(script), Format::Ass);
    // Cues are sorted by start time, Comment lines and override blocks are dropped, \N becomes a
    // line break and \h a space, and a cue left empty is left out. Centiseconds scale to
    // milliseconds: 2.25 becomes 02,250. Commas stay because Text is the last field.
    EXPECT_EQ(assToSrt(script),
              "1\r\n00:00:01,000 --> 00:00:02,250\r\nFirst line\r\nnext line\r\n\r\n"
              "2\r\n00:00:05,500 --> 00:00:07,000\r\nSecond, with a comma\r\n\r\n");

    // SSA with its own field order: Text is found by the Format line.
    const std::string ssa =
        "[Script Info]\nScriptType: v4.00\n[Events]\nFormat: Marked, Start, End, Text\n"
        "Dialogue: Marked=0,0:00:10.0,0:00:11.5,a, b\n";
    // Text is the fourth field here and takes the rest of the line, so it keeps its comma. One
    // fraction digit scales too (10.0 becomes 10,000 and 11.5 becomes 11,500), and LF input still
    // gives CR LF output.
    EXPECT_EQ(subtitleToSrt(ssa).srt, "1\r\n00:00:10,000 --> 00:00:11,500\r\na, b\r\n\r\n");
}

TEST(SubtitleText, WebVttCuesBecomeSrt) {
    const std::string vtt =
        "WEBVTT - a film\nKind: captions\n\nNOTE a note\nthat goes on\n\nSTYLE\n::cue { }\n\n"
        "intro\n00:01.000 --> 00:02.500 align:start position:10%\n<v Bob>Hello</v> &amp; "
        "<i>bye</i>\n\n"
        "01:00:00.000 --> 01:00:01.000\n<c.yellow>Late</c> <00:00:00.500>line\n";
    EXPECT_EQ(detectFormat(vtt), Format::Vtt);
    // NOTE and STYLE blocks and the cue name intro are skipped, and settings after the timing are
    // dropped. Voice, class and timestamp tags are removed, <i> is kept and &amp; becomes &. A
    // time without hours, 00:01.000, becomes 00:00:01,000.
    EXPECT_EQ(subtitleToSrt(vtt).srt,
              "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello & <i>bye</i>\r\n\r\n"
              "2\r\n01:00:00,000 --> 01:00:01,000\r\nLate line\r\n\r\n");
}

TEST(SubtitleText, WhatIsNoSubtitleIsRefusedWithItsReason) {
    std::string garbage;
    // Four thousand bytes from a fixed formula, so the binary input is the same on every run.
    for (int i = 0; i < 4000; ++i) garbage += static_cast<char>((i * 7919 + i / 3) & 0xFF);
    const struct {
        const char* what;
        std::string bytes;
        Refusal want;
    } cases[] = {
        {"empty", "", Refusal::Empty},
        {"blanks", " \r\n\t\r\n", Refusal::Empty},
        {"a BOM alone", "\xEF\xBB\xBF", Refusal::Empty},
        {"binary", garbage, Refusal::NotText},
        {"NUL in UTF-8", std::string("1\n00:00:01,000 --> 00:00:02,000\nab") + '\0' + "c\n",
         Refusal::NotText},
        {"text without timings", "just some notes\nabout the film\n", Refusal::NoCues},
        {"ASS without dialogue", "[Script Info]\nTitle: x\n[Events]\n", Refusal::NoCues},
        {"over the bound", std::string(kMaxSubtitleBytes + 1, 'a'), Refusal::TooLarge},
    };
    // Every refusal, whatever its reason, leaves the srt text empty.
    for (const auto& c : cases) {
        const Converted converted = subtitleToSrt(c.bytes);
        EXPECT_EQ(converted.refusal, c.want) << c.what;
        // Only the refusal reason tells the cases apart, since no text comes back.
        EXPECT_TRUE(converted.srt.empty()) << c.what;
    }
}

TEST(SubtitleText, TheSubtitleBesideAVideoIsPickedByPreference) {
    const struct {
        std::vector<std::string> folder;
        std::optional<std::string> want;
    } cases[] = {
        {{"Film.mkv", "Film.en.srt", "Film.srt", "Film.zh.srt"}, "Film.srt"},
        {{"Film.en.srt", "Film.cht.srt", "Film.chs.srt"}, "Film.chs.srt"},
        {{"Film.en.srt", "Film.zh-CN.srt", "Film.tc.srt"}, "Film.zh-CN.srt"},
        {{"FILM.SRT"}, "FILM.SRT"},
        // Any .srt before an .ass, .ssa or .vtt.
        {{"Film.ass", "Film.en.srt"}, "Film.en.srt"},
        {{"Film.vtt", "Film.ssa", "Film.ass"}, "Film.ass"},
        {{"Film.zh.vtt"}, "Film.zh.vtt"},
        {{"Film 2.srt", "Other.srt", "Film.fr.srt"}, std::nullopt},
    };
    // The rows show that an untagged stem beats tagged names and that names match in any case. A
    // .srt wins over the other formats, and .ass comes before .ssa and .vtt. A different stem such
    // as Film 2 or Other is never taken, and neither is the fr-tagged file.
    for (const auto& c : cases) EXPECT_EQ(subtitleBeside("Film.mkv", c.folder), c.want);
    // The stem runs up to the last dot, so a.b matches a.b.srt and not a.srt.
    EXPECT_EQ(subtitleBeside("a.b.mp4", {"a.b.srt", "a.srt"}), "a.b.srt");
    // Only the extension is replaced; the non-ASCII bytes and the space are kept.
    EXPECT_EQ(servedSubtitleName("\xe5\xbd\xb1 1.mkv"), "\xe5\xbd\xb1 1.srt");
    // With no extension, .srt is appended.
    EXPECT_EQ(servedSubtitleName("noext"), "noext.srt");
}

}  // namespace
}  // namespace subtitle
