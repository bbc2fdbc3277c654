/*
 * Connects subtitle conversion to the disk. loadSubtitleFile reads a whole file and hands its
 * bytes to subtitleToSrt. findSubtitleBeside lists the video's folder and lets subtitleBeside pick
 * a name from it.
 */
#include "server/subtitle_file.h"

#include "platform/file.h"
#include "platform/folder.h"
#include "server/media_http.h"

namespace subtitle {

Loaded loadSubtitleFile(const std::string& path) {
    Loaded out;
    const platform::File file = platform::File::openForReading(path);
    // A file that cannot be opened, or whose size cannot be had, stays OpenFailed. Once the size
    // is known, every failure is Refused.
    const auto size = file.valid() ? file.size() : std::nullopt;
    if (!size) return out;
    out.status = LoadStatus::Refused;
    if (*size > kMaxSubtitleBytes) {
        out.converted.refusal = Refusal::TooLarge;
        return out;
    }
    std::string bytes(static_cast<std::size_t>(*size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::int64_t got =
            file.readAt(static_cast<std::int64_t>(done), bytes.data() + done, bytes.size() - done);
        // A read error turns the result back to OpenFailed.
        if (got < 0) {
            out.status = LoadStatus::OpenFailed;
            return out;
        }
        if (got == 0) break;  // shorter than it was a moment ago
        done += static_cast<std::size_t>(got);
    }
    // A file that shrank while being read is converted from what was read.
    bytes.resize(done);
    out.converted = subtitleToSrt(bytes);
    if (out.converted.refusal == Refusal::None) out.status = LoadStatus::Ok;
    return out;
}

std::optional<std::string> findSubtitleBeside(const std::string& videoPath) {
    const std::size_t nameAt = server::utf8FileNameOffset(videoPath);
    // The folder part keeps everything before the name. A bare name has an empty folder: "." is
    // listed, and the returned path is the name alone.
    const std::string folder = videoPath.substr(0, nameAt);
    const auto entries = platform::listFolder(folder.empty() ? std::string(".") : folder);
    if (!entries) return std::nullopt;
    std::vector<std::string> names;
    for (const platform::FolderEntry& e : *entries)
        if (!e.isFolder && isSubtitleName(e.name)) names.push_back(e.name);
    const auto found = subtitleBeside(std::string_view(videoPath).substr(nameAt), names);
    if (!found) return std::nullopt;
    return folder + *found;
}

}  // namespace subtitle
