/*
 * Builds and reads the lines of the device list. deviceLine puts the address first and, when there
 * is a name, adds kNameSeparator and the name converted to UTF-8 after cleaning it.
 * deviceLineAddress cuts a line back at the first separator, and sameDevice compares two lines by
 * that address alone, ignoring case. shownDeviceName picks the friendly name, or the NUL-ended
 * host and port text when there is none.
 */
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
    std::u16string shown(name);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        char16_t& c = shown[i];
        if (c < 0x20 || c == 0x7F) {
            c = u' ';
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < shown.size() && shown[i + 1] >= 0xDC00 &&
                   shown[i + 1] <= 0xDFFF) {
            // Steps over the low half of a valid pair so the next pass does not take it for a lone
            // surrogate.
            ++i;  // a pair: one character beyond the BMP
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = u'\uFFFD';  // the same on every platform, whatever its converter does
        }
    }
    line += kNameSeparator;
    line += codepage::fromUtf16(shown, codepage::CodePage::Utf8);
    return line;
}

std::string_view deviceLineAddress(std::string_view line) {
    // When there is no separator, find returns npos and substr keeps the whole line.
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
