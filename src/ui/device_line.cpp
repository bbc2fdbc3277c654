#include "ui/device_line.h"

#include "platform/codepage.h"

namespace ui {

namespace {
constexpr std::string_view kNameSeparator = "  ";
}  // namespace

std::string deviceLine(std::string_view address, std::u16string_view name) {
    std::string line(address);
    if (name.empty()) return line;
    std::u16string shown(name);
    for (char16_t& c : shown)
        if (c < 0x20 || c == 0x7F) c = u' ';
    line += kNameSeparator;
    line += codepage::fromUtf16(shown, codepage::CodePage::Ansi);
    return line;
}

std::string_view deviceLineAddress(std::string_view line) {
    return line.substr(0, line.find(kNameSeparator));
}

}  // namespace ui
