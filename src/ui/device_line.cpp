#include "ui/device_line.h"

#include <algorithm>
#include <iterator>

#include "common/strings.h"
#include "platform/codepage.h"

namespace ui {

namespace {
constexpr std::string_view kNameSeparator = "  ";
}  // namespace

std::string deviceLine(std::string_view address, std::u16string_view name) {
    std::string line(address);
    if (name.empty()) return line;
    std::u16string shown;
    shown.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        if (c < 0x20 || c == 0x7F) {
            shown.push_back(u' ');
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // GBK holds nothing beyond the BMP; one '?' for a pair, as iconv writes it
            // (Windows would write one per half).
            shown.push_back(u'?');
            if (c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF)
                ++i;
        } else {
            shown.push_back(c);
        }
    }
    line += kNameSeparator;
    line += codepage::fromUtf16(shown, codepage::CodePage::Ansi);
    return line;
}

std::string_view deviceLineAddress(std::string_view line) {
    return line.substr(0, line.find(kNameSeparator));
}

bool sameDevice(std::string_view line, std::string_view other) {
    return equalsIgnoringCase(deviceLineAddress(line), deviceLineAddress(other));
}

std::u16string shownDeviceName(const DeviceFields& fields) {
    if (!fields.friendlyName.empty()) return fields.friendlyName;
    // An address is ASCII.
    return std::u16string(std::begin(fields.hostPort),
                          std::find(std::begin(fields.hostPort), std::end(fields.hostPort), '\0'));
}

}  // namespace ui
