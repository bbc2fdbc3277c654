#include "platform/files.h"

#include "platform/files_os.h"

namespace files {

WriteStatus writeWholeFile(const std::string& path, std::string_view bytes) {
    const std::string temporary = path + ".korv-new";
    switch (os::writeFile(temporary, bytes, true)) {
        case WriteStatus::Ok:
            if (os::replace(temporary, path)) return WriteStatus::Ok;
            os::remove(temporary);
            break;
        case WriteStatus::WriteFailed:
            os::remove(temporary);
            return WriteStatus::WriteFailed;
        case WriteStatus::CreateFailed:
            break;  // no new file beside it: the file itself, in place
    }
    return os::writeFile(path, bytes, false);
}

}  // namespace files
