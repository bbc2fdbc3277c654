#pragma once

#include <string>

namespace ui {

// One row of the address list: a name and the address it plays, both UTF-8, so that a name
// in any language goes from a playlist file to the list, the settings file and back intact. Kept apart from the control operations so that playlist code can read and write
// rows without the rest of the window.
struct Channel {
    std::string name;
    std::string url;
};

}  // namespace ui
