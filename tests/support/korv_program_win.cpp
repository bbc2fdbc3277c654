/*
 * Starts the korv program on Windows with its standard output and error sent to two temporary
 * files, waits with a timeout, and reads both files back with CRLF line ends turned into LF.
 * quoted joins the argument vector into one command line that the child's C runtime splits back
 * into the same arguments. Each reason for having no usable exit status is appended to err in
 * brackets.
 */
#include <windows.h>

#include <atomic>

#include "support/client_tools.h"
#include "support/korv_program.h"

namespace korvprog {
namespace {

// Drops a carriage return only when a line feed follows it: "a\r\nb\r" becomes "a\nb\r".
std::string withoutCarriageReturns(std::string text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
    return out;
}

// One argument as the C runtime's command-line split gives it back.
std::string quoted(const std::string& argument) {
    // An argument with no space, tab or quote passes unchanged; an empty one falls through and
    // becomes "".
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // A run of n backslashes before a quote becomes 2n+1 backslashes, so the quote stays
        // literal: a"b becomes "a\"b". Backslashes elsewhere are kept as they are, so C:\x y
        // becomes "C:\x y".
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    return out + "\"";
}

HANDLE openForChild(const std::string& path) {
    // The handle is inheritable, and CreateProcessA is called with inheritance on, which is how
    // the child receives it. CREATE_ALWAYS empties a file left over from before.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string program() {
    // The build names it by its Unix path; under Wine that is drive Z:.
    std::string path = KORV_CLI_PROGRAM;
    if (!path.empty() && path[0] == '/') {
        for (char& c : path)
            if (c == '/') c = '\\';
        path = "Z:" + path;
    }
    return path;
}

Run run(const std::vector<std::string>& argv, int timeoutMs) {
    static std::atomic<int> counter{0};
    char tempDir[MAX_PATH] = {};
    // GetTempPathA gives a path ending in a backslash, so the name is appended to it directly.
    GetTempPathA(MAX_PATH, tempDir);
    const std::string base = std::string(tempDir) + "korvcli-run-" +
                             std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(counter.fetch_add(1));
    const std::string outPath = base + ".out", errPath = base + ".err";
    std::string line;
    for (const auto& a : argv) {
        if (!line.empty()) line += ' ';
        line += quoted(a);
    }

    Run r;
    std::string why;  // why there is no exit status, told in err
    HANDLE out = openForChild(outPath), err = openForChild(errPath);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    // The child gets no standard input.
    si.hStdInput = INVALID_HANDLE_VALUE;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    bool started = false;
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
        why = "could not create " + base + ".out/.err: error " + std::to_string(GetLastError());
    } else {
        // Wine now and then refuses a process start under load; a second try a moment later
        // goes through.
        for (int attempt = 0; attempt < 3 && !started; ++attempt) {
            if (attempt > 0) Sleep(300);
            // line.data() is a writable buffer, which CreateProcessA needs for its command line.
            // With no application name, the first token names the program.
            started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &si, &pi) != 0;
            // Success clears the message left by an earlier failed attempt.
            why = started ? "" : "CreateProcess failed: error " + std::to_string(GetLastError());
        }
    }
    if (started) {
        const DWORD waited = WaitForSingleObject(pi.hProcess, static_cast<DWORD>(timeoutMs));
        if (waited == WAIT_OBJECT_0) {
            DWORD code = 0;
            if (GetExitCodeProcess(pi.hProcess, &code)) {
                r.status = static_cast<int>(code);
                // The program ended with a status that reads as "could not start".
                if (r.status == -1) why = "it ended with status 0xFFFFFFFF";
            } else {
                why = "no exit code: error " + std::to_string(GetLastError());
            }
        } else {
            why = waited == WAIT_TIMEOUT ? "ran out of time"
                                         : "wait failed: error " + std::to_string(GetLastError());
            TerminateProcess(pi.hProcess, 1);
            // Waiting up to 5 s after the kill gives the child time to exit and release the output
            // files before they are read and deleted.
            WaitForSingleObject(pi.hProcess, 5000);
        }
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
    // The C runtime writes the console's line ends; the tests read lines.
    r.out = withoutCarriageReturns(clients::readFile(outPath));
    r.err = withoutCarriageReturns(clients::readFile(errPath));
    if (!why.empty()) r.err += "[korv run: " + why + "]\n";
    DeleteFileA(outPath.c_str());
    DeleteFileA(errPath.c_str());
    return r;
}

}  // namespace korvprog
