/*
 * Replaces each occurrence of one character with a string, either into a caller's buffer or into a
 * new string, and copies text into fixed NUL-padded fields. replacedSize gives the buffer size the
 * pointer form needs.
 */
#include "common/text.h"

#include <cstring>

void replaceCharWithString(const char* source, char* destination, char ch,
                           const char* replacement) {
    // The destination must hold replacedSize(source, ch, replacement) bytes, counted before the
    // call.
    const std::size_t n = std::strlen(replacement);
    for (; *source; ++source) {
        if (*source == ch) {
            std::memcpy(destination, replacement, n);
            destination += n;
        } else {
            *destination++ = *source;
        }
    }
    *destination = '\0';
}

std::string replaceCharWithString(std::string_view source, char ch, std::string_view replacement) {
    std::string out;
    // reserve uses the same count, one byte more than the string needs.
    out.reserve(replacedSize(source, ch, replacement));
    for (char c : source) {
        if (c == ch)
            out.append(replacement);
        else
            out.push_back(c);
    }
    return out;
}

std::size_t replacedSize(std::string_view source, char ch, std::string_view replacement) {
    // Starts at 1 for the NUL: "a b" with ' ' replaced by "%20" needs 1 + 1 + 3 + 1 = 6 bytes,
    // "a%20b" and its NUL.
    std::size_t size = 1;
    for (char c : source) size += (c == ch) ? replacement.size() : 1;
    return size;
}

void copyCut(char* field, std::size_t capacity, std::string_view text) {
    if (capacity == 0) return;
    const std::size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(field, text.data(), n);
    // Every byte after the copied text up to capacity is zeroed, not just one NUL; the cut counts
    // bytes, not characters.
    std::memset(field + n, 0, capacity - n);
}
