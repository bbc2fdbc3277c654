#pragma once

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
    std::vector<ui::Channel> rows;
    for (const auto& c : builtinChannels) rows.push_back({c.name, c.url});
    return rows;
}

// Tests whose files hold Chinese text expect it to arrive as GBK, which takes the ANSI code
// page of the machines the tool is made for.
#define REQUIRE_GBK_ANSI()                                                                      \
    do {                                                                                        \
        const unsigned acp = codepage::codePageNumber(codepage::CodePage::Ansi);                \
        if (acp != 936) {                                                                       \
            if (std::getenv("CI")) FAIL() << "ANSI code page is " << acp << ", not 936";        \
            GTEST_SKIP() << "ANSI code page is " << acp << " (run Wine with LANG=zh_CN.UTF-8)"; \
        }                                                                                       \
    } while (0)
