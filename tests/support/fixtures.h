#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The bytes of a captured fixture (under KORV_FIXTURES_DIR) or of our own test data (under
// KORV_TEST_DATA_DIR); a missing file fails the running test and reads as empty.
std::string readFixture(const std::string& relativePath);
std::string readTestData(const std::string& relativePath);
std::vector<std::uint8_t> asBytes(const std::string& text);

// size bytes that differ at every offset in a way a shifted or skipped block cannot
// reproduce, the same for the same seed: the content of files a server is to send intact.
std::string patternBytes(std::size_t size, std::uint32_t seed);
