#pragma once

#include <cstddef>
#include <cstdint>

// A device icon. On Windows an HICON built from the image bytes; elsewhere a heap copy of the
// image bytes, so tests can check what was downloaded.
using IconHandle = void*;

// Builds an icon from an image file's bytes (PNG, JPEG, ICO, BMP as the platform accepts).
// Returns nullptr when the bytes cannot be turned into an icon.
IconHandle createIconFromImage(const std::uint8_t* bytes, std::size_t size);
void destroyIcon(IconHandle icon);

// The bytes an icon was built from, where the platform keeps them (not on Windows).
bool iconImageBytes(IconHandle icon, const std::uint8_t** bytes, std::size_t* size);
