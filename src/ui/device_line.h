#pragma once

#include <string>
#include <string_view>

#include "common/device_record.h"

// The text of a device list line: the device's address, then, once known, two blanks and its
// name, in UTF-8 (the list shows every character a device may name itself with).
namespace ui {

// "192.168.1.20:49152  客厅电视"; the address alone while the name is empty. A control
// character becomes a blank, so the line stays one line; a lone surrogate becomes U+FFFD.
std::string deviceLine(std::string_view address, std::u16string_view name);

// The address part of a line: the text before the first two blanks, or the whole line.
std::string_view deviceLineAddress(std::string_view line);

// Whether two lines name the same device: their addresses are equal, letter case ignored
// (a name after the address plays no part).
bool sameDevice(std::string_view line, std::string_view other);

// The name the window tells a device by: its friendly name, or its address while it has none.
std::u16string shownDeviceName(const DeviceFields& fields);

}  // namespace ui
