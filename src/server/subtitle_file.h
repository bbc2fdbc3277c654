#pragma once

#include <optional>
#include <string>

#include "server/subtitle_text.h"

// Subtitle files on disk, by UTF-8 paths.
namespace subtitle {

enum class LoadStatus { Ok, OpenFailed, Refused };

struct Loaded {
    LoadStatus status = LoadStatus::OpenFailed;
    Converted converted;  // its refusal says why when Refused
};

// Reads the file and converts it (subtitleToSrt). A file above kMaxSubtitleBytes is refused
// by its size, without being read.
Loaded loadSubtitleFile(const std::string& path);

// The full path of the subtitle beside a video (subtitleBeside over its folder's files).
std::optional<std::string> findSubtitleBeside(const std::string& videoPath);

}  // namespace subtitle
