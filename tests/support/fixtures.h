#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The bytes of a captured fixture (under KORV_FIXTURES_DIR) or of our own test data (under
// KORV_TEST_DATA_DIR); a missing file fails the running test and reads as empty.
std::string readFixture(const std::string& relativePath);
std::string readTestData(const std::string& relativePath);
std::vector<std::uint8_t> asBytes(const std::string& text);
