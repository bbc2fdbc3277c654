#pragma once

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
};

std::u16string toUtf16(std::string_view bytes, CodePage from);
std::string fromUtf16(std::u16string_view text, CodePage to);

// The number Windows gives the code page (936 for GBK; the active one for Ansi).
unsigned codePageNumber(CodePage page);

}  // namespace codepage
