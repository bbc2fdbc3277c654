/*
 * Implements the AES-128 block cipher and CBC mode with PKCS#7 padding on top of it. The Aes128
 * constructor expands the 16-byte key once into eleven 16-byte round keys, which encryptBlock and
 * decryptBlock then only read. The CBC functions build one Aes128 per call and chain blocks
 * through a 16-byte "previous" buffer seeded from the IV. cbcDecrypt adds the padding check on top
 * of cbcDecryptRaw, and sequenceIv builds the IV used when a playlist names none.
 */
#include "relay/aes128.h"

#include <cstring>

namespace relay {
namespace {

// Forward substitution table, indexed by a state or key byte; SubBytes in encryptBlock and the key
// expansion both read it.
constexpr std::uint8_t kSbox[256] = {
    0x63, 0x7c, 0x77, 0x7b, 0xf2, 0x6b, 0x6f, 0xc5, 0x30, 0x01, 0x67, 0x2b, 0xfe, 0xd7, 0xab, 0x76,
    0xca, 0x82, 0xc9, 0x7d, 0xfa, 0x59, 0x47, 0xf0, 0xad, 0xd4, 0xa2, 0xaf, 0x9c, 0xa4, 0x72, 0xc0,
    0xb7, 0xfd, 0x93, 0x26, 0x36, 0x3f, 0xf7, 0xcc, 0x34, 0xa5, 0xe5, 0xf1, 0x71, 0xd8, 0x31, 0x15,
    0x04, 0xc7, 0x23, 0xc3, 0x18, 0x96, 0x05, 0x9a, 0x07, 0x12, 0x80, 0xe2, 0xeb, 0x27, 0xb2, 0x75,
    0x09, 0x83, 0x2c, 0x1a, 0x1b, 0x6e, 0x5a, 0xa0, 0x52, 0x3b, 0xd6, 0xb3, 0x29, 0xe3, 0x2f, 0x84,
    0x53, 0xd1, 0x00, 0xed, 0x20, 0xfc, 0xb1, 0x5b, 0x6a, 0xcb, 0xbe, 0x39, 0x4a, 0x4c, 0x58, 0xcf,
    0xd0, 0xef, 0xaa, 0xfb, 0x43, 0x4d, 0x33, 0x85, 0x45, 0xf9, 0x02, 0x7f, 0x50, 0x3c, 0x9f, 0xa8,
    0x51, 0xa3, 0x40, 0x8f, 0x92, 0x9d, 0x38, 0xf5, 0xbc, 0xb6, 0xda, 0x21, 0x10, 0xff, 0xf3, 0xd2,
    0xcd, 0x0c, 0x13, 0xec, 0x5f, 0x97, 0x44, 0x17, 0xc4, 0xa7, 0x7e, 0x3d, 0x64, 0x5d, 0x19, 0x73,
    0x60, 0x81, 0x4f, 0xdc, 0x22, 0x2a, 0x90, 0x88, 0x46, 0xee, 0xb8, 0x14, 0xde, 0x5e, 0x0b, 0xdb,
    0xe0, 0x32, 0x3a, 0x0a, 0x49, 0x06, 0x24, 0x5c, 0xc2, 0xd3, 0xac, 0x62, 0x91, 0x95, 0xe4, 0x79,
    0xe7, 0xc8, 0x37, 0x6d, 0x8d, 0xd5, 0x4e, 0xa9, 0x6c, 0x56, 0xf4, 0xea, 0x65, 0x7a, 0xae, 0x08,
    0xba, 0x78, 0x25, 0x2e, 0x1c, 0xa6, 0xb4, 0xc6, 0xe8, 0xdd, 0x74, 0x1f, 0x4b, 0xbd, 0x8b, 0x8a,
    0x70, 0x3e, 0xb5, 0x66, 0x48, 0x03, 0xf6, 0x0e, 0x61, 0x35, 0x57, 0xb9, 0x86, 0xc1, 0x1d, 0x9e,
    0xe1, 0xf8, 0x98, 0x11, 0x69, 0xd9, 0x8e, 0x94, 0x9b, 0x1e, 0x87, 0xe9, 0xce, 0x55, 0x28, 0xdf,
    0x8c, 0xa1, 0x89, 0x0d, 0xbf, 0xe6, 0x42, 0x68, 0x41, 0x99, 0x2d, 0x0f, 0xb0, 0x54, 0xbb, 0x16};

// Built by a constexpr constructor that sends each kSbox output back to its index, so the inverse
// table is derived from kSbox rather than written out a second time.
struct InverseSbox {
    std::uint8_t table[256]{};
    constexpr InverseSbox() {
        for (int i = 0; i < 256; ++i) table[kSbox[i]] = static_cast<std::uint8_t>(i);
    }
};
constexpr InverseSbox kInverse;

// Multiplies by x in GF(2^8): shift left and, when the top bit was set, reduce by xoring 0x1b.
// Example: 0x80 gives (0x100 ^ 0x1b) cut to 8 bits, which is 0x1b.
constexpr std::uint8_t xtime(std::uint8_t x) {
    return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Shift-and-add multiplication: for each set bit of b the current a is xored in, and a is doubled
// by xtime at each step, so the loop runs at most 8 times. Example: mul(a, 3) is a ^ xtime(a).
std::uint8_t mul(std::uint8_t a, std::uint8_t b) {
    std::uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

void addRoundKey(std::uint8_t s[16], const std::uint8_t* k) {
    for (int i = 0; i < 16; ++i) s[i] ^= k[i];
}

// The state is column-major as in FIPS-197: byte r + 4c is row r, column c.
void shiftRows(std::uint8_t s[16], bool inverse) {
    // The result goes through t because rotating a row in place would read bytes that have already
    // been overwritten.
    std::uint8_t t[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            // Row r rotates left by r places: forward output column c takes input column c + r,
            // and the inverse takes c − r, with 4 added to keep the value non-negative before %.
            // Example: r = 1, c = 3 gives from = 0 forward and from = 2 inverse.
            const int from = inverse ? (c + 4 - r) % 4 : (c + r) % 4;
            t[r + 4 * c] = s[r + 4 * from];
        }
    std::memcpy(s, t, 16);
}

void mixColumns(std::uint8_t s[16], bool inverse) {
    for (int c = 0; c < 4; ++c) {
        std::uint8_t* col = s + 4 * c;
        // All four inputs are copied first because each output byte depends on every input byte of
        // the column.
        const std::uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
        if (!inverse) {
            col[0] = static_cast<std::uint8_t>(mul(a0, 2) ^ mul(a1, 3) ^ a2 ^ a3);
            col[1] = static_cast<std::uint8_t>(a0 ^ mul(a1, 2) ^ mul(a2, 3) ^ a3);
            col[2] = static_cast<std::uint8_t>(a0 ^ a1 ^ mul(a2, 2) ^ mul(a3, 3));
            col[3] = static_cast<std::uint8_t>(mul(a0, 3) ^ a1 ^ a2 ^ mul(a3, 2));
        } else {
            col[0] = static_cast<std::uint8_t>(mul(a0, 14) ^ mul(a1, 11) ^ mul(a2, 13) ^ mul(a3, 9));
            col[1] = static_cast<std::uint8_t>(mul(a0, 9) ^ mul(a1, 14) ^ mul(a2, 11) ^ mul(a3, 13));
            col[2] = static_cast<std::uint8_t>(mul(a0, 13) ^ mul(a1, 9) ^ mul(a2, 14) ^ mul(a3, 11));
            col[3] = static_cast<std::uint8_t>(mul(a0, 11) ^ mul(a1, 13) ^ mul(a2, 9) ^ mul(a3, 14));
        }
    }
}

}  // namespace

// Round key 0 is the key itself. Each later 4-byte word is the word 16 bytes back xored with the
// previous word, and at the start of each round key (i % 16 == 0) that previous word is first
// rotated, substituted and xored with rcon. 176 bytes means 11 round keys for 10 rounds.
Aes128::Aes128(const AesKey& key) {
    std::memcpy(roundKeys_.data(), key.data(), 16);
    std::uint8_t rcon = 1;
    for (std::size_t i = 16; i < 176; i += 4) {
        std::uint8_t t[4] = {roundKeys_[i - 4], roundKeys_[i - 3], roundKeys_[i - 2],
                             roundKeys_[i - 1]};
        if (i % 16 == 0) {
            // t[0] is overwritten first, so its old value is saved to become the last byte of the
            // rotation.
            const std::uint8_t first = t[0];
            t[0] = static_cast<std::uint8_t>(kSbox[t[1]] ^ rcon);
            t[1] = kSbox[t[2]];
            t[2] = kSbox[t[3]];
            t[3] = kSbox[first];
            // rcon doubles for each round key: 1, 2, 4, … 0x80, then xtime wraps it to 0x1b and
            // 0x36.
            rcon = xtime(rcon);
        }
        for (std::size_t j = 0; j < 4; ++j)
            roundKeys_[i + j] = static_cast<std::uint8_t>(roundKeys_[i + j - 16] ^ t[j]);
    }
}

void Aes128::encryptBlock(const std::uint8_t in[16], std::uint8_t out[16]) const {
    std::uint8_t s[16];
    std::memcpy(s, in, 16);
    addRoundKey(s, roundKeys_.data());
    for (int round = 1; round <= 10; ++round) {
        for (auto& b : s) b = kSbox[b];
        shiftRows(s, false);
        // The last round has no MixColumns, which is why decryptBlock skips the inverse step at
        // round 0.
        if (round != 10) mixColumns(s, false);
        addRoundKey(s, roundKeys_.data() + 16 * round);
    }
    std::memcpy(out, s, 16);
}

void Aes128::decryptBlock(const std::uint8_t in[16], std::uint8_t out[16]) const {
    std::uint8_t s[16];
    std::memcpy(s, in, 16);
    // Decryption walks the rounds backwards and starts with the last round key, at 16 × 10 = 160.
    addRoundKey(s, roundKeys_.data() + 160);
    for (int round = 9; round >= 0; --round) {
        shiftRows(s, true);
        for (auto& b : s) b = kInverse.table[b];
        // The round key is added before InvMixColumns, the plain inverse order, so the same round
        // keys serve both directions without any transformation.
        addRoundKey(s, roundKeys_.data() + 16 * round);
        if (round != 0) mixColumns(s, true);
    }
    std::memcpy(out, s, 16);
}

std::optional<std::string> cbcDecryptRaw(const AesKey& key, const AesBlock& iv,
                                         std::string_view cipher) {
    // An empty input passes this check and gives an empty result; cbcDecrypt rejects that case
    // itself.
    if (cipher.size() % 16 != 0) return std::nullopt;
    const Aes128 aes(key);
    std::string plain(cipher.size(), '\0');
    std::uint8_t previous[16];
    std::memcpy(previous, iv.data(), 16);
    for (std::size_t off = 0; off < cipher.size(); off += 16) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(cipher.data() + off);
        std::uint8_t block[16];
        aes.decryptBlock(in, block);
        for (int i = 0; i < 16; ++i) plain[off + i] = static_cast<char>(block[i] ^ previous[i]);
        // The chaining value is the ciphertext block just read, not its decryption, and it is
        // copied before the next iteration moves in forward.
        std::memcpy(previous, in, 16);
    }
    return plain;
}

std::optional<std::string> cbcDecrypt(const AesKey& key, const AesBlock& iv,
                                      std::string_view cipher) {
    // Needed before back() is called below, which would be undefined on an empty string.
    if (cipher.empty()) return std::nullopt;
    auto plain = cbcDecryptRaw(key, iv, cipher);
    if (!plain) return std::nullopt;
    const auto pad = static_cast<std::uint8_t>(plain->back());
    // The pad value must be 1 to 16, and each of the last pad bytes must equal it. The size is a
    // nonzero multiple of 16, so size − pad cannot wrap. Example: a plaintext ending in three 0x03
    // bytes loses those 3 bytes.
    if (pad == 0 || pad > 16) return std::nullopt;
    for (std::size_t i = plain->size() - pad; i < plain->size(); ++i)
        if (static_cast<std::uint8_t>((*plain)[i]) != pad) return std::nullopt;
    return plain->substr(0, plain->size() - pad);
}

std::string cbcEncrypt(const AesKey& key, const AesBlock& iv, std::string_view plain) {
    const Aes128 aes(key);
    // Padding always adds 1 to 16 bytes: 5 bytes of input get 11 bytes of 0x0b, and 16 bytes get a
    // full extra block of 0x10.
    const std::size_t pad = 16 - plain.size() % 16;
    std::string padded(plain);
    padded.append(pad, static_cast<char>(pad));
    std::string cipher(padded.size(), '\0');
    std::uint8_t previous[16];
    std::memcpy(previous, iv.data(), 16);
    for (std::size_t off = 0; off < padded.size(); off += 16) {
        std::uint8_t block[16];
        for (int i = 0; i < 16; ++i)
            block[i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(padded[off + i]) ^ previous[i]);
        // Each encrypted block is written into previous, so it becomes the chaining value for the
        // next block as well as the output.
        aes.encryptBlock(block, previous);
        std::memcpy(cipher.data() + off, previous, 16);
    }
    return cipher;
}

AesBlock sequenceIv(std::uint64_t sequence) {
    AesBlock iv{};
    // The sequence fills the last 8 bytes, big-endian, and the first 8 stay zero. Example: 258
    // gives iv[14] = 1 and iv[15] = 2.
    for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<std::uint8_t>(sequence >> (8 * i));
    return iv;
}

}  // namespace relay
