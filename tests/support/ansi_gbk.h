#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/codepage.h"

// Tests whose texts hold Chinese characters expect them as GBK, which takes the ANSI code page
// of the machines the tool is made for.
#define REQUIRE_GBK_ANSI()                                                                      \
    do {                                                                                        \
        const unsigned acp = codepage::codePageNumber(codepage::CodePage::Ansi);                \
        if (acp != 936) {                                                                       \
            if (std::getenv("CI")) FAIL() << "ANSI code page is " << acp << ", not 936";        \
            GTEST_SKIP() << "ANSI code page is " << acp << " (run Wine with LANG=zh_CN.UTF-8)"; \
        }                                                                                       \
    } while (0)
