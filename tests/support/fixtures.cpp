#include "support/fixtures.h"

#include <fstream>
#include <iterator>

namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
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
