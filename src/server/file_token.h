#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The secret in a local file's URL. Every local-file push gets a fresh token and the URL
// handed to the receiver is http://ADDRESS:11661/TOKEN/NAME; the server answers the file only
// to a request whose path starts with the current token, so another machine on the network
// can neither guess the path nor keep fetching a file after the next push.
namespace server {

// 128 bits from the system's secure random source.
inline constexpr std::size_t kFileTokenRandomBytes = 16;
// As lowercase hexadecimal: nothing in it a receiver would re-encode or change the case of.
inline constexpr std::size_t kFileTokenLength = 2 * kFileTokenRandomBytes;

// The token text of random bytes: two lowercase hexadecimal digits per byte, in order.
std::string fileTokenText(const unsigned char* bytes, std::size_t size);

// A fresh token, or an empty text when the random source fails: an empty token matches no
// request, so the server then serves the file to nobody rather than under a guessable path.
std::string newFileToken();

// Whether a request target names the file under token: the target is "/" + token, then its
// end, a '/' (the file name follows, which is not checked: receivers may re-encode it) or a
// '?' (receivers append queries). The target is compared as it arrives, without decoding,
// and only in origin form ("/..."). The token's bytes are compared in time independent of
// where they differ; an empty token matches nothing.
bool targetCarriesToken(std::string_view target, std::string_view token);

}  // namespace server
