#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fuzz/targets.h"

// Every file of every seed corpus through its fuzz target, as the fuzzer would feed it: an
// exactly sized heap copy, so that the sanitizer build sees any read past the input. A
// broken promise aborts the test program with the promise's text.

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                     std::istreambuf_iterator<char>());
}

std::vector<fs::path> corpusFiles(const std::string& name) {
    std::vector<fs::path> files;
    const fs::path dir = fs::path(KORV_FUZZ_CORPUS_DIR) / name;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return files;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

TEST(CorpusReplay, EveryTargetHasASeedCorpusAndEveryCorpusATarget) {
    std::set<std::string> targets;
    for (const fuzz::Target& t : fuzz::targets()) {
        targets.insert(t.name);
        EXPECT_FALSE(corpusFiles(t.name).empty()) << "no seed corpus for " << t.name;
    }
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fs::path(KORV_FUZZ_CORPUS_DIR), ec)) {
        if (!entry.is_directory()) continue;
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(targets.count(name)) << "corpus without a target: " << name;
    }
    EXPECT_FALSE(ec) << ec.message();
}

TEST(CorpusReplay, EveryCorpusFileKeepsItsTargetsPromises) {
    for (const fuzz::Target& t : fuzz::targets()) {
        for (const fs::path& file : corpusFiles(t.name)) {
            SCOPED_TRACE(file.string());
            const std::vector<std::uint8_t> bytes = readBytes(file);
            // The exact size on the heap, even for an empty input.
            std::unique_ptr<std::uint8_t[]> copy(
                new std::uint8_t[std::max<std::size_t>(bytes.size(), 1)]);
            std::copy(bytes.begin(), bytes.end(), copy.get());
            t.run(copy.get(), bytes.size());
        }
    }
}
