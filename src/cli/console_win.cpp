/*
 * The Windows side of the terminal: UTF-8 output is converted to the console's code page,
 * arguments are converted from the ANSI code page to UTF-8, and Ctrl-C, Ctrl-Break and console
 * close only set a mark.
 */
#include <windows.h>

#include <atomic>

#include "cli/console.h"
#include "common/utf.h"
#include "platform/codepage.h"

namespace cli {
namespace {

std::atomic<bool> interruptMark{false};

BOOL WINAPI onControl(DWORD event) {
    // Returning TRUE tells Windows the event was handled, so the default handler does not end the
    // process; other events go on to the next handler.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        interruptMark = true;
        return TRUE;
    }
    return FALSE;
}

}  // namespace

// In the console's output code page (the ANSI one when there is no console).
std::string consoleText(std::string_view utf8) {
    const std::u16string wide = utf8ToUtf16(utf8);
    // Empty input gives empty output without calling Windows.
    if (wide.empty()) return {};
    UINT page = GetConsoleOutputCP();
    // GetConsoleOutputCP gives 0 when the process has no console.
    if (page == 0) page = CP_ACP;
    const auto* units = reinterpret_cast<const wchar_t*>(wide.data());
    const int size = static_cast<int>(wide.size());
    // The first call only measures the output's size in bytes.
    const int bytes = WideCharToMultiByte(page, 0, units, size, nullptr, 0, nullptr, nullptr);
    // When measuring fails, the UTF-8 bytes are written unchanged.
    if (bytes <= 0) return std::string(utf8);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(page, 0, units, size, out.data(), bytes, nullptr, nullptr);
    return out;
}

bool outIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::string argumentText(std::string_view argument) {
    return codepage::fromUtf16(codepage::toUtf16(argument, codepage::CodePage::Ansi),
                               codepage::CodePage::Utf8);
}

void catchInterrupt() {
    SetConsoleCtrlHandler(onControl, TRUE);
}

bool interrupted() {
    return interruptMark.load();
}

}  // namespace cli
