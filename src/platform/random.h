#pragma once

#include <cstddef>

// Bytes from the operating system's cryptographically secure random source, for secrets
// that must not be guessed: getrandom() (or /dev/urandom where the call is missing) on
// Linux, BCryptGenRandom with the system's preferred generator on Windows.
namespace platform {

// Fills all size bytes, or returns false: no weaker source stands in when the system's
// cannot be had, and the bytes are then not to be used.
bool fillSecureRandom(unsigned char* out, std::size_t size);

}  // namespace platform
