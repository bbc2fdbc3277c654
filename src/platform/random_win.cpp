/*
 * Fills buffers from BCryptGenRandom with the system-preferred generator, in steps a ULONG length
 * can hold.
 */
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "platform/random.h"

namespace platform {

bool fillSecureRandom(unsigned char* out, std::size_t size) {
    while (size > 0) {
        // Each step is capped at 0x10000000 bytes, so a 0x30000000-byte request takes three calls.
        const ULONG step = static_cast<ULONG>(std::min<std::size_t>(size, 0x10000000));
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, step, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return false;
        }
        out += step;
        size -= step;
    }
    return true;
}

}  // namespace platform
