/*
 * Keeps an icon as a heap copy of its image bytes; iconImageBytes hands that copy back and
 * destroyIcon frees it.
 */
#include <vector>

#include "platform/icon.h"

IconHandle createIconFromImage(const std::uint8_t* bytes, std::size_t size) {
    // Null or empty input yields nullptr rather than an empty copy.
    if (bytes == nullptr || size == 0) return nullptr;
    return new std::vector<std::uint8_t>(bytes, bytes + size);
}

void destroyIcon(IconHandle icon) {
    delete static_cast<std::vector<std::uint8_t>*>(icon);
}

bool iconImageBytes(IconHandle icon, const std::uint8_t** bytes, std::size_t* size) {
    if (icon == nullptr) return false;
    auto* v = static_cast<std::vector<std::uint8_t>*>(icon);
    *bytes = v->data();
    *size = v->size();
    return true;
}
