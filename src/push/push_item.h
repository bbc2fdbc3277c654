#pragma once

#include <string>
#include <string_view>

#include "common/media_type.h"

// What is pushed to a receiver: the URL it fetches, and how the item is described to it.
struct PushItem {
    std::string url;
    std::string title;  // UTF-8, as a TV shows it
    MediaType type;     // unknown kind when the name tells nothing
    // The subtitle served beside a local video; empty when there is none.
    std::string subtitleUrl;
};

// An item known only by its URL: titled by its last path segment, percent-decoded when that
// gives UTF-8 text (as it stands otherwise), or by its host when the path has no segment;
// typed by the path's extension. The query string and fragment play no part.
PushItem urlItem(std::string_view url);
