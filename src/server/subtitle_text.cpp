/*
 * Turns subtitle bytes into SRT text in UTF-8. The encoding is guessed from a byte-order mark,
 * from NUL patterns for UTF-16, from UTF-8 validity, or, failing those, by scoring GB18030 against
 * Big5 by the common characters each reading yields. The text is then checked for binary content
 * and its format detected. ASS/SSA and WebVTT are parsed into cues and written as SRT, while SRT
 * text passes through unchanged. Separate helpers build the subtitle names looked for beside a
 * video and the name under which its subtitle is served.
 */
#include "server/subtitle_text.h"

#include <algorithm>
#include <cstdio>

#include "common/strings.h"
#include "common/utf.h"
#include "platform/codepage.h"

namespace subtitle {
namespace {

// The characters most Chinese text is made of, simplified and traditional. Read in the right
// code page a subtitle is full of them; read in the wrong one it holds almost none.
constexpr char16_t kCommonCharacters[] =
    u"的一是不了人我在有他这中大来上个国到说们为子和你地出道也时年得就那要下以生会自着去之过家"
    u"学对可她里后小么心多天而能好都然没日于起还发成事只作当想看文无开手十用主行方又如前所本见经"
    u"头面公同三已老从动两长知民样现分将外但身些与高意进把法此实回二理美点月明其种声全工己话儿者"
    u"向情部正名定女问力机给等几很业最间新什打便位因重被走电四第门相次东海口使教西再平真听世气信"
    u"北少关并内加化由却代军产入先山五太水万市眼体别处总才场师书比住员九笑性通目报立马命张活难神"
    u"数件安表原车白应路期叫死常提感金何更反合放做计或司利受光王果亲界及今京务制解各任至清物台记"
    u"边共风战接它许八特觉望直服林题建南度色字请交爱让认算论百吃义怎元结六功指思非流每青管夫连远"
    u"跟带花快条变言往该传近留红决周保达办半候七必城父强步完深区即求士转空甚众轻告语基满式息写呢"
    u"识极令黄德收脸钱倒未持取设始双历越史商千片容像找友孩站广改议形早房音火际则首单据导影失拿网"
    u"香似专若兵弟谁校读飞观争究包组造落视喜离虽坐集谈拉黑且随格尽讲杀微怕母调根曾准团终乐切级精"
    u"哪冷吗吧啊嗯哦呀哈啦喂谢对别嘛"
    u"這來個國說們為會著過學對裡後麼頭見經長樣現將與實點種聲話兒問機給幾業間東聽氣關內軍產萬體處"
    u"總場師書員報馬張難數車應親界務邊風戰許覺題請愛讓認論義結條變傳紅決達辦轉眾輕語滿寫識極黃臉"
    u"錢歷單據導網專誰讀飛觀爭組視離雖集談隨盡講殺調團終樂級嗎謝對別";

// A linear scan. The test k != 0 skips the string literal's terminating NUL, which the loop also
// visits.
bool isCommon(char16_t c) {
    for (const char16_t k : kCommonCharacters)
        if (k == c && k != 0) return true;
    return false;
}

struct Reading {
    std::size_t common = 0;
    std::size_t invalid = 0;
};

// ASCII is not scored, because it reads alike in both code pages; each replacement character
// counts as one invalid sequence.
Reading readAs(std::string_view bytes, codepage::CodePage page) {
    Reading r;
    for (const char16_t c : codepage::toUtf16(bytes, page)) {
        if (c == u'\uFFFD') {
            ++r.invalid;
        } else if (c >= 0x80 && isCommon(c)) {
            ++r.common;
        }
    }
    return r;
}

std::string_view dropBom(std::string_view bytes, Encoding encoding) {
    if (encoding == Encoding::Utf8 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return bytes.substr(3);
    if (encoding == Encoding::Utf16Le && bytes.substr(0, 2) == "\xFF\xFE") return bytes.substr(2);
    if (encoding == Encoding::Utf16Be && bytes.substr(0, 2) == "\xFE\xFF") return bytes.substr(2);
    return bytes;
}

// The text's lines without their line ends (CR LF, LF or a lone CR).
std::vector<std::string_view> splitLines(std::string_view text) {
    // Empty lines between line ends are kept, but a final line end adds no empty line: "a\n\nb\n"
    // gives "a", "", "b".
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        // CR followed by LF is one line end, not two.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// A run of digits as a number; nullopt when there is none or it is absurdly long.
std::optional<long long> digitsValue(std::string_view digits) {
    // Nine digits at most keep v * 10 below overflow, and keep the later times-60 steps within
    // long long.
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    long long v = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// "H:MM:SS.cc" (ASS), "HH:MM:SS.mmm" or "MM:SS.mmm" (WebVTT), "HH:MM:SS,mmm" (SRT): the time
// in milliseconds. The fraction may have one to three digits.
std::optional<long long> parseTime(std::string_view text) {
    // The fraction follows the last dot or comma. For example, "01:02:03,450" gives 450 ms and
    // clock "01:02:03", then 1*3600 + 2*60 + 3 = 3723 s, so 3723450 ms.
    text = trimWhitespace(text);
    const std::size_t dot = text.find_last_of(".,");
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 3) return std::nullopt;
    auto ms = digitsValue(fraction);
    if (!ms) return std::nullopt;
    // A short fraction is scaled to milliseconds: ASS's "34" becomes 340 and "5" becomes 500.
    for (std::size_t i = fraction.size(); i < 3; ++i) *ms *= 10;
    std::string_view clock = text.substr(0, dot);
    long long seconds = 0;
    int parts = 0;
    while (!clock.empty()) {
        const std::size_t colon = clock.find(':');
        const auto part = digitsValue(clock.substr(0, colon));
        if (!part) return std::nullopt;
        seconds = seconds * 60 + *part;
        ++parts;
        if (colon == std::string_view::npos) break;
        clock.remove_prefix(colon + 1);
    }
    // Only MM:SS or H:MM:SS is taken; a bare number of seconds, or four parts, is refused.
    if (parts < 2 || parts > 3) return std::nullopt;
    // Past ten thousand hours a time is no film's.
    if (seconds >= 10000LL * 3600) return std::nullopt;
    return seconds * 1000 + *ms;
}

// Input below ten thousand hours keeps the hours at four digits or fewer, well inside the buffer.
std::string srtTime(long long ms) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld,%03lld", ms / 3600000,
                  ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    return buffer;
}

struct Cue {
    long long start = 0;
    long long end = 0;
    std::string text;  // lines joined by "\r\n"
};

// Cues are numbered from 1 in the vector's order, each block ending in a blank CR LF line.
std::string writeSrt(const std::vector<Cue>& cues) {
    std::string out;
    int n = 0;
    for (const Cue& c : cues) {
        out += std::to_string(++n);
        out += "\r\n";
        out += srtTime(c.start);
        out += " --> ";
        out += srtTime(c.end);
        out += "\r\n";
        out += c.text;
        out += "\r\n\r\n";
    }
    return out;
}

// Trims blank lines and blanks off both ends of a cue's text.
std::string trimCueText(std::string text) {
    const std::string_view t = trimWhitespace(text);
    return std::string(t);
}

// The text of an ASS Dialogue's Text field in SRT terms.
std::string assText(std::string_view text) {
    // A brace block is removed as a whole; any other backslash sequence is copied as it is.
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{') {
            const std::size_t close = text.find('}', i);
            if (close == std::string_view::npos) break;  // an unclosed block hides the rest
            i = close;
            continue;
        }
        if (c == '\\' && i + 1 < text.size()) {
            const char e = text[i + 1];
            if (e == 'N' || e == 'n') {
                out += "\r\n";
                ++i;
                continue;
            }
            if (e == 'h') {
                out += ' ';
                ++i;
                continue;
            }
        }
        out += c;
    }
    // Lines a block removal left empty go too.
    std::string joined;
    // Each remaining line is also trimmed, and the lines are joined again by CR LF.
    for (std::string_view line : splitLines(out)) {
        line = trimWhitespace(line);
        if (line.empty()) continue;
        if (!joined.empty()) joined += "\r\n";
        joined += line;
    }
    return joined;
}

std::string_view afterTag(std::string_view line, std::string_view tag) {
    return trimWhitespace(line.substr(tag.size()));
}

// Only these six entities are decoded; any other '&' sequence is copied literally.
std::string decodeEntities(std::string_view text) {
    static constexpr struct {
        std::string_view entity;
        std::string_view text;
    } kEntities[] = {{"&amp;", "&"}, {"&lt;", "<"},  {"&gt;", ">"},
                     {"&nbsp;", " "}, {"&lrm;", ""}, {"&rlm;", ""}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& e : kEntities) {
                // The matched entity's length minus one is skipped, because the loop's own ++i
                // moves past its last character.
                if (text.substr(i, e.entity.size()) == e.entity) {
                    out += e.text;
                    i += e.entity.size() - 1;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i];
    }
    return out;
}

// A WebVTT cue line with its tags removed, except those SRT also has.
std::string vttText(std::string_view line) {
    // A '<' without a closing '>' is kept with the rest of the line as plain text.
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '<') {
            out += line[i];
            continue;
        }
        const std::size_t close = line.find('>', i);
        if (close == std::string_view::npos) {
            out += line.substr(i);
            break;
        }
        const std::string_view tag = line.substr(i + 1, close - i - 1);
        const std::string_view name = tag.substr(!tag.empty() && tag.front() == '/' ? 1 : 0);
        // A tag is kept only when its whole name is i, b or u, so one with classes, such as "i.x",
        // is dropped along with voice, class and timestamp tags.
        if (name == "i" || name == "b" || name == "u") out += line.substr(i, close - i + 1);
        i = close;
    }
    return decodeEntities(out);
}

// The end time is cut at the first blank, so WebVTT cue settings after it do not spoil the parse;
// both times must parse.
bool isTimingLine(std::string_view line) {
    const std::size_t arrow = line.find("-->");
    if (arrow == std::string_view::npos) return false;
    std::string_view end = trimWhitespace(line.substr(arrow + 3));
    end = end.substr(0, end.find_first_of(" \t"));
    return parseTime(line.substr(0, arrow)).has_value() && parseTime(end).has_value();
}

bool controlCharacter(char16_t c) {
    // C0 controls except tab, LF and CR, plus DEL.
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

}  // namespace

Encoding guessEncoding(std::string_view bytes) {
    // A byte-order mark decides at once.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return Encoding::Utf8;
    if (bytes.substr(0, 2) == "\xFF\xFE") return Encoding::Utf16Le;
    if (bytes.substr(0, 2) == "\xFE\xFF") return Encoding::Utf16Be;

    // Subtitles are full of ASCII digits, arrows and line ends: in UTF-16 each has a NUL
    // beside it, on the side of the byte order.
    const std::string_view sample = bytes.substr(0, 4096);
    std::size_t evenNuls = 0;
    std::size_t oddNuls = 0;
    // Only the first 4096 bytes are counted.
    for (std::size_t i = 0; i < sample.size(); ++i)
        if (sample[i] == '\0') ++(i % 2 == 0 ? evenNuls : oddNuls);
    const std::size_t pairs = sample.size() / 2;
    if (pairs > 0) {
        // With 2048 pairs, UTF-16LE needs at least 615 NULs at odd offsets (over 30%) and at most
        // 102 at even ones (under 5%); UTF-16BE is the mirror case.
        if (oddNuls * 10 > pairs * 3 && evenNuls * 20 < pairs) return Encoding::Utf16Le;
        if (evenNuls * 10 > pairs * 3 && oddNuls * 20 < pairs) return Encoding::Utf16Be;
    }

    if (isUtf8(bytes)) return Encoding::Utf8;

    const Reading gb = readAs(bytes, codepage::CodePage::Gb18030);
    const Reading big5 = readAs(bytes, codepage::CodePage::Big5);
    const auto score = [](const Reading& r) {
        return static_cast<long long>(r.common) - 4 * static_cast<long long>(r.invalid);
    };
    // Each invalid sequence costs as much as four common characters; a tie goes to GB18030.
    return score(big5) > score(gb) ? Encoding::Big5 : Encoding::Gb18030;
}

std::string toUtf8(std::string_view bytes, Encoding encoding) {
    bytes = dropBom(bytes, encoding);
    switch (encoding) {
        case Encoding::Utf8:
            // Valid UTF-8 is copied as it is; anything else is re-encoded through UTF-16.
            if (isUtf8(bytes)) return std::string(bytes);
            return codepage::fromUtf16(utf8ToUtf16(bytes), codepage::CodePage::Utf8);
        case Encoding::Utf16Le:
        case Encoding::Utf16Be:
            return codepage::fromUtf16(
                codepage::fromUtf16Bytes(bytes, encoding == Encoding::Utf16Be),
                codepage::CodePage::Utf8);
        case Encoding::Gb18030:
            return codepage::fromUtf16(codepage::toUtf16(bytes, codepage::CodePage::Gb18030),
                                       codepage::CodePage::Utf8);
        case Encoding::Big5:
            return codepage::fromUtf16(codepage::toUtf16(bytes, codepage::CodePage::Big5),
                                       codepage::CodePage::Utf8);
    }
    return {};
}

Format detectFormat(std::string_view utf8) {
    std::size_t looked = 0;
    for (std::string_view line : splitLines(utf8)) {
        line = trimWhitespace(line);
        // WEBVTT counts only on the first non-empty line, whereas the ASS markers count on any
        // line. Whichever of the three kinds of mark appears first decides.
        if (looked == 0 && line.substr(0, 6) == "WEBVTT") return Format::Vtt;
        if (equalsIgnoringCase(line, "[Events]") || equalsIgnoringCase(line, "[Script Info]") ||
            startsWithIgnoringCase(line, "Dialogue:"))
            return Format::Ass;
        if (isTimingLine(line)) return Format::Srt;
        if (!line.empty()) ++looked;
    }
    return Format::Unknown;
}

std::string assToSrt(std::string_view utf8) {
    // The usual [Events] Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV,
    // Effect, Text (SSA has Marked in place of Layer: the same positions).
    std::size_t fields = 10;
    std::size_t startField = 1;
    std::size_t endField = 2;
    std::size_t textField = 9;
    bool inEvents = false;
    std::vector<Cue> cues;
    for (std::string_view line : splitLines(utf8)) {
        line = trimWhitespace(line);
        // Any section header leaves [Events], so Format lines in other sections are ignored.
        // Dialogue lines are read in every section.
        if (!line.empty() && line.front() == '[') {
            inEvents = equalsIgnoringCase(line, "[Events]");
            continue;
        }
        if (inEvents && startsWithIgnoringCase(line, "Format:")) {
            std::size_t index = 0;
            std::string_view rest = afterTag(line, "Format:");
            std::optional<std::size_t> s, e, t;
            for (;;) {
                const std::size_t comma = rest.find(',');
                const std::string_view name = trimWhitespace(rest.substr(0, comma));
                if (equalsIgnoringCase(name, "Start")) s = index;
                if (equalsIgnoringCase(name, "End")) e = index;
                if (equalsIgnoringCase(name, "Text")) t = index;
                ++index;
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
            // Text must be the last field, as it may hold commas itself.
            if (s && e && t && *t == index - 1) {
                fields = index;
                startField = *s;
                endField = *e;
                textField = *t;
            }
            continue;
        }
        if (!startsWithIgnoringCase(line, "Dialogue:")) continue;
        std::string_view rest = afterTag(line, "Dialogue:");
        std::vector<std::string_view> values;
        // Only fields - 1 commas are split; everything after them is the text, commas included.
        // Lines with fewer fields are skipped.
        while (values.size() + 1 < fields) {
            const std::size_t comma = rest.find(',');
            if (comma == std::string_view::npos) break;
            values.push_back(rest.substr(0, comma));
            rest.remove_prefix(comma + 1);
        }
        if (values.size() + 1 != fields) continue;
        values.push_back(rest);
        const auto start = parseTime(values[startField]);
        const auto end = parseTime(values[endField]);
        if (!start || !end) continue;
        std::string text = assText(values[textField]);
        if (text.empty()) continue;
        // An end before the start is raised to the start.
        cues.push_back({*start, std::max(*start, *end), std::move(text)});
    }
    // Sorted by start; the stable sort keeps file order among cues that start together.
    std::stable_sort(cues.begin(), cues.end(),
                     [](const Cue& a, const Cue& b) { return a.start < b.start; });
    return writeSrt(cues);
}

std::string vttToSrt(std::string_view utf8) {
    const std::vector<std::string_view> lines = splitLines(utf8);
    std::vector<Cue> cues;
    std::size_t i = 0;
    // The header block, up to the first blank line.
    while (i < lines.size() && !trimWhitespace(lines[i]).empty()) ++i;
    while (i < lines.size()) {
        if (trimWhitespace(lines[i]).empty()) {
            ++i;
            continue;
        }
        // One block: up to the next blank line.
        std::size_t end = i;
        while (end < lines.size() && !trimWhitespace(lines[end]).empty()) ++end;
        const std::string_view first = trimWhitespace(lines[i]);
        const bool skipped = first.substr(0, 4) == "NOTE" || first.substr(0, 5) == "STYLE" ||
                             first.substr(0, 6) == "REGION";
        std::size_t timing = i;
        // When the first line of a block is not a timing line and another line follows, the first
        // is taken as the cue's id.
        if (!skipped && !isTimingLine(lines[timing]) && timing + 1 < end) ++timing;  // a cue id
        if (!skipped && isTimingLine(lines[timing])) {
            const std::string_view line = lines[timing];
            const std::size_t arrow = line.find("-->");
            std::string_view after = trimWhitespace(line.substr(arrow + 3));
            after = after.substr(0, after.find_first_of(" \t"));
            // isTimingLine has just parsed these same two pieces, so dereferencing cannot fail
            // here.
            const long long start = *parseTime(line.substr(0, arrow));
            const long long stop = *parseTime(after);
            std::string text;
            for (std::size_t k = timing + 1; k < end; ++k) {
                if (!text.empty()) text += "\r\n";
                text += vttText(lines[k]);
            }
            text = trimCueText(std::move(text));
            if (!text.empty()) cues.push_back({start, std::max(start, stop), std::move(text)});
        }
        i = end;
    }
    return writeSrt(cues);
}

Converted subtitleToSrt(std::string_view bytes) {
    Converted out;
    // Checked again here for callers that pass bytes without loadSubtitleFile's size check.
    if (static_cast<std::int64_t>(bytes.size()) > kMaxSubtitleBytes) {
        out.refusal = Refusal::TooLarge;
        return out;
    }
    out.encoding = guessEncoding(bytes);
    const std::string text = toUtf8(bytes, out.encoding);
    if (trimWhitespace(text).empty()) {
        out.refusal = Refusal::Empty;
        return out;
    }
    // Binary: control characters, or a text that is mostly invalid sequences.
    std::size_t odd = 0;
    std::size_t units = 0;
    for (const char16_t c : utf8ToUtf16(text)) {
        ++units;
        // A NUL after conversion refuses the text at once.
        if (c == 0) {
            out.refusal = Refusal::NotText;
            return out;
        }
        if (controlCharacter(c) || c == u'\uFFFD') ++odd;
    }
    // More than one odd unit in 50 refuses the text: 21 in 1000 gives 1050 > 1000, while 20 does
    // not.
    if (odd * 50 > units) {
        out.refusal = Refusal::NotText;
        return out;
    }
    out.format = detectFormat(text);
    switch (out.format) {
        case Format::Srt:
            out.srt = text;
            break;
        case Format::Ass:
            out.srt = assToSrt(text);
            break;
        case Format::Vtt:
            out.srt = vttToSrt(text);
            break;
        case Format::Unknown:
            break;
    }
    // An Unknown format, or a parse that found no cues, ends as NoCues.
    if (out.srt.empty()) out.refusal = Refusal::NoCues;
    return out;
}

// For each extension the bare name comes first, then one name per language tag, so "film.mkv"
// gives "film.srt", "film.zh.srt" and so on, 36 names in all. A name whose only dot is its first
// character keeps the whole name as its base.
std::vector<std::string> subtitleCandidates(std::string_view videoName) {
    static constexpr std::string_view kExtensions[] = {".srt", ".ass", ".ssa", ".vtt"};
    static constexpr std::string_view kLanguages[] = {"zh", "chs", "sc", "chi",
                                                      "zh-CN", "cht", "tc", "en"};
    const std::size_t dot = videoName.rfind('.');
    const std::string base(videoName.substr(0, dot == 0 ? videoName.size() : dot));
    std::vector<std::string> names;
    for (const std::string_view extension : kExtensions) {
        names.push_back(base + std::string(extension));
        for (const std::string_view language : kLanguages)
            names.push_back(base + "." + std::string(language) + std::string(extension));
    }
    return names;
}

// The first candidate in that order wins; the folder's own spelling is returned, since case is
// ignored.
std::optional<std::string> subtitleBeside(std::string_view videoName,
                                          const std::vector<std::string>& folderNames) {
    for (const std::string& wanted : subtitleCandidates(videoName)) {
        for (const std::string& name : folderNames)
            if (equalsIgnoringCase(name, wanted)) return name;
    }
    return std::nullopt;
}

bool isSubtitleName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot);
    for (const std::string_view e : {".srt", ".ass", ".ssa", ".vtt"})
        if (equalsIgnoringCase(extension, e)) return true;
    return false;
}

// The same base rule as subtitleCandidates, so "film.mkv" is served as "film.srt".
std::string servedSubtitleName(std::string_view videoName) {
    const std::size_t dot = videoName.rfind('.');
    return std::string(videoName.substr(0, dot == 0 ? videoName.size() : dot)) + ".srt";
}

}  // namespace subtitle
