/*
 * Builds icons as HICONs through CreateIconFromResourceEx and frees them with DestroyIcon; the
 * image bytes are not kept.
 */
#include <windows.h>

#include "platform/icon.h"

IconHandle createIconFromImage(const std::uint8_t* bytes, std::size_t size) {
    // Sizes above 0x7fffffff are refused, so the cast to DWORD below cannot truncate.
    if (bytes == nullptr || size == 0 || size > 0x7fffffff) return nullptr;
    // 0x30000 is the resource format version that CreateIconFromResourceEx expects.
    HICON icon = CreateIconFromResourceEx(const_cast<PBYTE>(bytes), static_cast<DWORD>(size), TRUE,
                                          0x30000, 0, 0, LR_DEFAULTSIZE);
    return icon;
}

void destroyIcon(IconHandle icon) {
    if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
}

bool iconImageBytes(IconHandle, const std::uint8_t**, std::size_t*) {
    return false;
}
