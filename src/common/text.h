#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Copies source into destination, writing replacement in place of every occurrence of ch.
// The destination must hold the grown text and its NUL; growthBound() tells how much that is.
void replaceCharWithString(const char* source, char* destination, char ch, const char* replacement);

// The same on strings, for callers that size their buffers to the text.
std::string replaceCharWithString(std::string_view source, char ch, std::string_view replacement);

// Bytes the replacement needs for source, terminator included.
std::size_t replacedSize(std::string_view source, char ch, std::string_view replacement);

// Copies text into a fixed field of `capacity` bytes, cut to capacity - 1 and NUL-terminated.
void copyCut(char* field, std::size_t capacity, std::string_view text);
