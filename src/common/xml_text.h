#pragma once

#include <string>
#include <string_view>

// Decodes the five predefined XML entities and numeric character references (as UTF-8); an
// ampersand that starts none of them stays as it is.
std::string unescapeXml(std::string_view text);
