/*
 * Runs the AES-128 block cipher and the CBC helpers both ways on fixed key, IV and text vectors.
 * It checks that the padding cbcEncrypt adds is removed again for lengths around block edges. It
 * also checks that undecryptable input gives nullopt, and fixes the byte layout of the IV built
 * from a sequence number.
 */
#include "relay/aes128.h"

#include <gtest/gtest.h>

#include <string>

namespace relay {
namespace {

// Reads the hex two digits at a time; a lone last digit is dropped.
std::string bytes(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Fills a fixed-size array from the first a.size() decoded bytes, so the hex must hold at least
// that many.
template <typename A>
A array(std::string_view hex) {
    const std::string b = bytes(hex);
    A a{};
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(b[i]);
    return a;
}

TEST(Aes128, BlockCipherMatchesTheStandardsVector) {
    const Aes128 aes(array<AesKey>("009e604a6e419cd6a010ed980eea3d8a"));
    const std::string plain = bytes("00112233445566778899aabbccddeeff");
    const std::string cipher = bytes("69c4e0d86a7b0430d8cdb78070b4c55a");
    std::uint8_t out[16];
    aes.encryptBlock(reinterpret_cast<const std::uint8_t*>(plain.data()), out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 16), cipher);
    aes.decryptBlock(reinterpret_cast<const std::uint8_t*>(cipher.data()), out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 16), plain);
}

TEST(Aes128, CbcMatchesTheModesVectorBothWays) {
    const AesKey key = array<AesKey>("2b3f4c92420bce57e3989dce43c2c7c5");
    const AesBlock iv = array<AesBlock>("009e604a6e419cd6a010ed980eea3d8a");
    const std::string plain = bytes(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const std::string cipher = bytes(
        "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
        "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
    // cbcDecryptRaw works on the four whole blocks and has no padding to strip.
    EXPECT_EQ(cbcDecryptRaw(key, iv, cipher), plain);
    // With padding, the four blocks come out first and a whole block of 16s follows.
    const std::string encrypted = cbcEncrypt(key, iv, plain);
    ASSERT_EQ(encrypted.size(), 80u);
    EXPECT_EQ(encrypted.substr(0, 64), cipher);
    EXPECT_EQ(cbcDecrypt(key, iv, encrypted), plain);
}

TEST(Aes128, PaddingIsCheckedAndRemovedForEveryLength) {
    const AesKey key = array<AesKey>("2b3f4c92420bce57e3989dce43c2c7c5");
    const AesBlock iv = sequenceIv(7);
    // 0, 1, 15, 16 and 17 sit around the block edges, and 188 * 7 = 1316 is not a multiple of 16
    // either.
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 188u * 7}) {
        const std::string plain(n, 'G');
        EXPECT_EQ(cbcDecrypt(key, iv, cbcEncrypt(key, iv, plain)), plain) << n;
    }
    const std::string good = cbcEncrypt(key, iv, "payload");
    AesKey wrong = key;
    wrong[0] ^= 1;
    EXPECT_EQ(cbcDecrypt(wrong, iv, good), std::nullopt);  // garbage padding, almost surely
    // Fifteen bytes are not a whole block, and empty input holds no padding block, so both give
    // nullopt.
    EXPECT_EQ(cbcDecrypt(key, iv, good.substr(0, 15)), std::nullopt);
    EXPECT_EQ(cbcDecrypt(key, iv, ""), std::nullopt);
}

TEST(Aes128, SequenceNumberIvIsBigEndianInTheLowBytes) {
    // The eight bytes 01 to 08 fill the last half of the block, most significant first, and the
    // first half stays zero.
    const AesBlock iv = sequenceIv(0x0102030405060708ull);
    EXPECT_EQ(iv, array<AesBlock>("00000000000000000102030405060708"));
}

}  // namespace
}  // namespace relay
