#include "platform/files.h"

#include "platform/files_os.h"

namespace files {

ReadResult readWholeFile(const std::string& path) {
    ReadResult r;
    os::Handle file = os::kNoFile;
    std::uint64_t size = 0;
    r.status = os::openToRead(path, &file, &size);
    if (file == os::kNoFile) return r;
    struct Closer {
        os::Handle file;
        ~Closer() { os::close(file); }  // a failed close loses nothing that was read
    } closer{file};
    if (r.status != ReadStatus::Ok) return r;
    // Lengths past 32 bits are refused rather than read in part.
    if (size > 0xFFFFFFFEu) {
        r.status = ReadStatus::SizeFailed;
        return r;
    }
    r.bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    while (got < r.bytes.size()) {
        const long long n = os::readSome(file, r.bytes.data() + got, r.bytes.size() - got);
        if (n < 0) {
            r.bytes.clear();
            r.status = ReadStatus::ReadFailed;
            return r;
        }
        if (n == 0) break;  // the file shrank since its size was taken
        got += static_cast<std::size_t>(n);
    }
    r.bytes.resize(got);
    return r;
}

namespace {

// Creates or truncates path and writes bytes to it, to the disk itself when durable, then
// closes it. CreateFailed: it could not be opened; WriteFailed: a write, the flush or the
// close failed.
WriteStatus writeFile(const std::string& path, std::string_view bytes, bool durable) {
    const os::Handle file = os::openToWrite(path);
    if (file == os::kNoFile) return WriteStatus::CreateFailed;
    bool written = true;
    for (std::size_t done = 0; written && done < bytes.size();) {
        const long long n = os::writeSome(file, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            written = false;
        }
    }
    written = written && (!durable || os::flush(file));
    const bool closed = os::close(file);
    return written && closed ? WriteStatus::Ok : WriteStatus::WriteFailed;
}

}  // namespace

WriteStatus writeWholeFile(const std::string& path, std::string_view bytes) {
    const std::string temporary = path + ".korv-new";
    switch (writeFile(temporary, bytes, true)) {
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
    return writeFile(path, bytes, false);
}

}  // namespace files
