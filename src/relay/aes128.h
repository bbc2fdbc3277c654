#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// AES-128 (FIPS-197) and its CBC mode with PKCS#7 padding, for HLS segments encrypted with
// METHOD=AES-128. Small and portable rather than fast: a segment is a few MiB per target
// duration. Not for secrets of our own: it makes no attempt at constant time.
namespace relay {

using AesBlock = std::array<std::uint8_t, 16>;
using AesKey = std::array<std::uint8_t, 16>;

class Aes128 {
  public:
    explicit Aes128(const AesKey& key);
    void encryptBlock(const std::uint8_t in[16], std::uint8_t out[16]) const;
    void decryptBlock(const std::uint8_t in[16], std::uint8_t out[16]) const;

  private:
    std::array<std::uint8_t, 176> roundKeys_{};
};

// Decrypts whole blocks in CBC mode, without looking at padding; the size must be a multiple
// of 16 (nullopt otherwise).
std::optional<std::string> cbcDecryptRaw(const AesKey& key, const AesBlock& iv,
                                         std::string_view cipher);
// CBC then PKCS#7: nullopt when the size or the padding is wrong (a wrong key, mostly).
std::optional<std::string> cbcDecrypt(const AesKey& key, const AesBlock& iv,
                                      std::string_view cipher);
// The other way, for tests and tools that make encrypted media.
std::string cbcEncrypt(const AesKey& key, const AesBlock& iv, std::string_view plain);

// The IV HLS uses when the key names none: the media sequence number, big-endian, in 16 bytes.
AesBlock sequenceIv(std::uint64_t sequence);

}  // namespace relay
