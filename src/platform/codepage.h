#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Conversions between byte code pages and UTF-16. Windows does them with
// MultiByteToWideChar/WideCharToMultiByte (flags 0), elsewhere iconv does the same work, so
// a text converts to the same bytes on both.
//
// Decoding: a byte sequence that is not valid in the code page becomes U+FFFD.
// Encoding: a character the code page lacks becomes '?', its default character.
// Embedded NULs are converted like any other character; callers that want C-string
// behaviour cut their input first.
namespace codepage {

enum class CodePage {
    Utf8,  // 65001
    Gbk,   // 936, named explicitly whatever the system's ANSI code page is
    Ansi,  // the system's ANSI code page; GBK (936) on the machines the tool is made for,
           // and always GBK outside Windows
    // Decoding only (text files of unknown origin, such as subtitles): encoding to these
    // is not offered.
    Gb18030,  // 54936: GBK and the four-byte sequences that reach all of Unicode
    Big5,     // 950: traditional Chinese, as Windows reads it
};

// UTF-16 bytes in the given order to UTF-16 text; an odd last byte is dropped, an unpaired
// surrogate stays as it is (fromUtf16 makes it U+FFFD or '?').
std::u16string fromUtf16Bytes(std::string_view bytes, bool bigEndian);

std::u16string toUtf16(std::string_view bytes, CodePage from);
std::string fromUtf16(std::u16string_view text, CodePage to);

// The number Windows gives the code page (936 for GBK; the active one for Ansi).
unsigned codePageNumber(CodePage page);

// Whether byte begins a two-byte character in the code page (in GBK 0x81 to 0xFE; the second
// byte, 0x40 to 0xFE, may look like an ASCII character, '\\' among them). UTF-8: never.
bool isLeadByte(unsigned char byte, CodePage page);

// Walking text from its start, character by character:
// the length of its longest prefix of at most maxBytes that does not end inside a character;
std::size_t characterPrefix(std::string_view text, std::size_t maxBytes, CodePage page);
// the offset just past its last '/' or '\\' that is a character of its own, 0 when none
// (a file name's start in a path).
std::size_t afterLastSeparator(std::string_view path, CodePage page);

}  // namespace codepage
