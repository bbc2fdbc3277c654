#include "support/fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

// A missing file fails the running test: an empty string would pass for a reply that says
// nothing and hide that the test read no capture at all.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "test data missing: " << path;
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string readFixture(const std::string& relativePath) {
    return readWhole(std::string(KORV_FIXTURES_DIR) + "/" + relativePath);
}

std::string readTestData(const std::string& relativePath) {
    return readWhole(std::string(KORV_TEST_DATA_DIR) + "/" + relativePath);
}

std::vector<std::uint8_t> asBytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::string patternBytes(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}
