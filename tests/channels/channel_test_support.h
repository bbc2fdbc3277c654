#pragma once

#include "support/ansi_gbk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "common/builtin_channels.h"
#include "platform/codepage.h"
#include "ui/ui.h"

namespace ui {
inline bool operator==(const Channel& a, const Channel& b) {
    return a.name == b.name && a.url == b.url;
}
inline void PrintTo(const Channel& c, std::ostream* os) {
    *os << "{" << ::testing::PrintToString(c.name) << ", " << ::testing::PrintToString(c.url)
        << "}";
}
}  // namespace ui

inline std::vector<ui::Channel> builtinRows() {
    return builtinChannelRows();
}


#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

// A fresh folder for one test's files, removed afterwards.
class TempDir {
  public:
    TempDir() {
        // Random, so that tests running in parallel processes never share a folder.
        std::random_device rd;
        const unsigned long long tag = (static_cast<unsigned long long>(rd()) << 32) ^ rd();
        dir_ = std::filesystem::temp_directory_path() / ("korv-channels-" + std::to_string(tag));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path() const { return dir_.string(); }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    std::string write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return file(name);
    }
    std::string read(const std::string& name) const {
        std::ifstream in(dir_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }

  private:
    std::filesystem::path dir_;
};
