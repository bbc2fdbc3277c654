#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Subtitles as TVs take them: SRT text in UTF-8. The files people keep beside their films come
// in whatever code page the site that made them used (GBK, Big5, UTF-16 from Windows tools)
// and as SRT, ASS/SSA or WebVTT; everything here is bytes in, bytes out, no files.
namespace subtitle {

// Larger files are no subtitle a TV could hold; they are refused before they are read.
inline constexpr std::int64_t kMaxSubtitleBytes = 10 * 1024 * 1024;

enum class Encoding { Utf8, Utf16Le, Utf16Be, Gb18030, Big5 };

// The code page of a text file, guessed from its bytes: a byte-order mark decides; without
// one, NULs in every second byte mean UTF-16 (their side says which order); text that is
// valid UTF-8 is UTF-8; otherwise GB18030 (GBK) or Big5, whichever reading holds fewer
// invalid sequences and more of the characters Chinese text is mostly made of (GBK on a tie).
Encoding guessEncoding(std::string_view bytes);

// The bytes as UTF-8 text in the given code page, without a byte-order mark. Invalid
// sequences become U+FFFD.
std::string toUtf8(std::string_view bytes, Encoding encoding);

enum class Format { Srt, Ass, Vtt, Unknown };

// What the text is by its content: a WEBVTT header, an [Events] or Dialogue line, or an SRT
// timing line ("00:00:01,000 --> 00:00:02,000").
Format detectFormat(std::string_view utf8);

// The Dialogue lines of an ASS/SSA script as SRT, in order of their start: the fields found
// by the script's Format line (the usual ones without it), times to milliseconds, override
// blocks {\...} removed, \N and \n as line breaks, \h as a blank. Lines left without text are
// dropped.
std::string assToSrt(std::string_view utf8);

// The cues of a WebVTT file as SRT: the header, NOTE, STYLE and REGION blocks dropped, cue
// settings after the times dropped, voice and class tags and inner timestamps removed
// (<i>, <b>, <u> stay, as SRT has them), the common entities decoded.
std::string vttToSrt(std::string_view utf8);

enum class Refusal {
    None,
    Empty,     // nothing but blanks
    TooLarge,  // above kMaxSubtitleBytes
    NotText,   // binary: NULs or control characters, or mostly invalid sequences
    NoCues,    // text, but no subtitle timing in it
};

struct Converted {
    Refusal refusal = Refusal::None;
    Encoding encoding = Encoding::Utf8;
    Format format = Format::Unknown;
    std::string srt;  // UTF-8 SRT text; empty when refused
};

// A subtitle file's bytes as the SRT text a TV is served. SRT input stays as it was written
// (only its code page and byte-order mark change); ASS, SSA and WebVTT are converted.
Converted subtitleToSrt(std::string_view bytes);

// The file names of the subtitle candidates for a video, best first: NAME.srt, then
// NAME.LANG.srt for LANG in zh, chs, sc, chi, zh-CN, cht, tc, en; then the same for .ass,
// .ssa and .vtt. NAME is the video's name without its extension.
std::vector<std::string> subtitleCandidates(std::string_view videoName);

// The first candidate present among the names of the video's folder, letter case ignored
// (ASCII); the name as the folder spells it.
std::optional<std::string> subtitleBeside(std::string_view videoName,
                                          const std::vector<std::string>& folderNames);

// Whether a file name is one of a subtitle (.srt .ass .ssa .vtt, letter case ignored).
bool isSubtitleName(std::string_view name);

// The video's name with .srt in place of its extension: the name the subtitle is served
// under.
std::string servedSubtitleName(std::string_view videoName);

}  // namespace subtitle
