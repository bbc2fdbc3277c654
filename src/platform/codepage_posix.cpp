#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "platform/codepage.h"

namespace codepage {

namespace {

constexpr const char* kUtf16Native =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// One descriptor per direction and code page and thread: opening one costs more than most
// conversions, and an iconv_t must not be shared between threads.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv_open failed: ") + from + " -> " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts the input; at an invalid or unconvertible sequence, skip(at, left, rep) puts
    // the replacement in rep and tells how many input bytes to pass over.
    template <typename Skip>
    std::string run(const char* in, std::size_t inLeft, std::size_t outGuess, Skip skip) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string out(outGuess + 8, '\0');
        std::size_t used = 0;
        char* src = const_cast<char*>(in);
        while (inLeft > 0) {
            char* dst = out.data() + used;
            std::size_t outLeft = out.size() - used;
            const std::size_t r = iconv(cd_, &src, &inLeft, &dst, &outLeft);
            used = out.size() - outLeft;
            if (r != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2 + 16);
                continue;
            }
            // EILSEQ, or EINVAL for a sequence cut off by the end of the input.
            std::string rep;
            const std::size_t n = std::min(skip(src, inLeft, rep), inLeft);
            src += n;
            inLeft -= n;
            if (out.size() - used < rep.size()) out.resize(out.size() * 2 + rep.size());
            std::memcpy(out.data() + used, rep.data(), rep.size());
            used += rep.size();
            iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        out.resize(used);
        return out;
    }

  private:
    iconv_t cd_;
};

// Outside Windows the ANSI code page is GBK, as on the target machines. CP936 rather than
// plain GBK: it carries Windows' single-byte euro sign at 0x80.
// GB18030 and CP950 (Windows' Big5, with its extensions) only decode; they are opened on
// first use, as few threads ever read such a file.
Converter& decoder(CodePage page) {
    thread_local Converter utf8(kUtf16Native, "UTF-8");
    thread_local Converter gbk(kUtf16Native, "CP936");
    if (page == CodePage::Gb18030) {
        thread_local Converter gb18030(kUtf16Native, "GB18030");
        return gb18030;
    }
    if (page == CodePage::Big5) {
        thread_local Converter big5(kUtf16Native, "CP950");
        return big5;
    }
    return page == CodePage::Utf8 ? utf8 : gbk;
}

Converter& encoder(CodePage page) {
    thread_local Converter utf8("UTF-8", kUtf16Native);
    thread_local Converter gbk("CP936", kUtf16Native);
    return page == CodePage::Utf8 ? utf8 : gbk;
}

}  // namespace

std::u16string toUtf16(std::string_view bytes, CodePage from) {
    if (bytes.empty()) return {};
    const std::string raw =
        decoder(from).run(bytes.data(), bytes.size(), bytes.size() * 2,
                          [](const char*, std::size_t, std::string& rep) {
                              const char16_t fffd = u'\uFFFD';
                              rep.assign(reinterpret_cast<const char*>(&fffd), sizeof fffd);
                              return std::size_t{1};
                          });
    std::u16string out(raw.size() / 2, u'\0');
    std::memcpy(out.data(), raw.data(), out.size() * 2);
    return out;
}

std::string fromUtf16(std::u16string_view text, CodePage to) {
    if (text.empty()) return {};
    return encoder(to).run(reinterpret_cast<const char*>(text.data()), text.size() * 2,
                           text.size() * 3, [](const char* at, std::size_t left, std::string& rep) {
                               rep = "?";
                               char16_t unit[2] = {0, 0};
                               std::memcpy(unit, at, std::min<std::size_t>(left, 4));
                               const bool pair = left >= 4 && unit[0] >= 0xD800 &&
                                                 unit[0] <= 0xDBFF && unit[1] >= 0xDC00 &&
                                                 unit[1] <= 0xDFFF;
                               return std::size_t{pair ? 4u : 2u};
                           });
}

unsigned codePageNumber(CodePage page) {
    switch (page) {
        case CodePage::Utf8:
            return 65001;
        case CodePage::Gb18030:
            return 54936;
        case CodePage::Big5:
            return 950;
        case CodePage::Gbk:
        case CodePage::Ansi:
            break;
    }
    return 936;
}

bool isLeadByte(unsigned char byte, CodePage page) {
    return page != CodePage::Utf8 && byte >= 0x81 && byte <= 0xFE;
}

}  // namespace codepage
