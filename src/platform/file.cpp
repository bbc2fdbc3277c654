#include "platform/file.h"

// What owning a file handle means on every platform; opening, closing and reading are the
// platform's (file_posix.cpp, file_win.cpp).
namespace platform {

File::~File() {
    close();
}

File::File(File&& other) noexcept : handle_(other.handle_) {
    other.handle_ = kInvalid;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.handle_;
        other.handle_ = kInvalid;
    }
    return *this;
}

}  // namespace platform
