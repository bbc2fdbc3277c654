/*
 * Maps each CodePage to a Windows code page and calls the conversion API twice, once to size the
 * output and once to fill it. An empty result stands for any failure as well as for empty input.
 * On Windows, char16_t and wchar_t are both 16-bit UTF-16 units, so text is copied unit by unit
 * between them.
 */
#include <windows.h>

#include "platform/codepage.h"

namespace codepage {

namespace {

UINT windowsCodePage(CodePage page) {
    switch (page) {
        case CodePage::Utf8:
            return CP_UTF8;
        case CodePage::Gbk:
            return 936;
        case CodePage::Gb18030:
            return 54936;
        case CodePage::Big5:
            return 950;
        case CodePage::Ansi:
            break;
    }
    // Ansi resolves to whatever code page the system has active.
    return CP_ACP;
}

}  // namespace

std::u16string toUtf16(std::string_view bytes, CodePage from) {
    if (bytes.empty()) return {};
    UINT cp = windowsCodePage(from);
    const int inLen = static_cast<int>(bytes.size());
    int n = MultiByteToWideChar(cp, 0, bytes.data(), inLen, nullptr, 0);
    // Wine has no table for 54936; its two-byte part is GBK's, which every system has.
    if (n <= 0 && cp == 54936) {
        cp = 936;
        n = MultiByteToWideChar(cp, 0, bytes.data(), inLen, nullptr, 0);
    }
    if (n <= 0) return {};
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    const int got = MultiByteToWideChar(cp, 0, bytes.data(), inLen, w.data(), n);
    // If filling fails after sizing succeeded, the result is empty rather than partial.
    if (got <= 0) return {};
    return std::u16string(w.begin(), w.begin() + got);
}

std::string fromUtf16(std::u16string_view text, CodePage to) {
    if (text.empty()) return {};
    const UINT cp = windowsCodePage(to);
    const std::wstring w(text.begin(), text.end());
    const int inLen = static_cast<int>(w.size());
    // Characters the code page lacks become its default character, because the default-character
    // arguments are null.
    const int n = WideCharToMultiByte(cp, 0, w.data(), inLen, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string out(static_cast<std::size_t>(n), '\0');
    const int got = WideCharToMultiByte(cp, 0, w.data(), inLen, out.data(), n, nullptr, nullptr);
    if (got <= 0) return {};
    out.resize(static_cast<std::size_t>(got));
    return out;
}

unsigned codePageNumber(CodePage page) {
    switch (page) {
        case CodePage::Utf8:
            return 65001;
        case CodePage::Gbk:
            return 936;
        case CodePage::Gb18030:
            return 54936;
        case CodePage::Big5:
            return 950;
        case CodePage::Ansi:
            break;
    }
    // For Ansi this returns the active code page, which need not be 936.
    return GetACP();
}

bool isLeadByte(unsigned char byte, CodePage page) {
    if (page == CodePage::Utf8) return false;
    // Its lead bytes are GBK's; the four-byte sequences are not walked by character here.
    if (page == CodePage::Gb18030) page = CodePage::Gbk;
    // The lookup goes by code page number, so Ansi asks about the system's active page.
    return IsDBCSLeadByteEx(codePageNumber(page), byte) != FALSE;
}

}  // namespace codepage
