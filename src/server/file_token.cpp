#include "server/file_token.h"

#include "platform/random.h"

namespace server {

std::string fileTokenText(const unsigned char* bytes, std::size_t size) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 15]);
    }
    return out;
}

std::string newFileToken() {
    unsigned char bytes[kFileTokenRandomBytes];
    if (!platform::fillSecureRandom(bytes, sizeof bytes)) return {};
    return fileTokenText(bytes, sizeof bytes);
}

bool targetCarriesToken(std::string_view target, std::string_view token) {
    // The token's length is no secret; its bytes are. Every byte is looked at, so the time a
    // wrong guess takes does not tell how much of it was right.
    if (token.empty() || target.size() < token.size() + 1 || target[0] != '/') return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i) {
        difference |= static_cast<unsigned char>(target[1 + i] ^ token[i]);
    }
    const std::size_t after = token.size() + 1;
    const bool ends = after == target.size() || target[after] == '/' || target[after] == '?';
    return difference == 0 && ends;
}

}  // namespace server
