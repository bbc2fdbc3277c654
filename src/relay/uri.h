#pragma once

#include <optional>
#include <string>
#include <string_view>

// Playlist and segment addresses: the references in a playlist are resolved against the
// playlist's own final URL (after redirects), as a browser resolves links.
namespace relay {

// reference resolved against the absolute URL base (scheme://authority/path?query).
// nullopt when base is not absolute or the reference is unusable (control characters).
std::optional<std::string> resolveUri(std::string_view base, std::string_view reference);

// Whether url is http:// or https:// with a host.
bool isHttpUrl(std::string_view url);

}  // namespace relay
