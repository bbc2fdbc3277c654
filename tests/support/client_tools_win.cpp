#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/codepage.h"
#include "support/client_tools.h"

// Wine starts a Linux program named by a Unix path in CreateProcess, but cannot report its
// exit status; the command therefore writes its status to a file that we wait for.
namespace clients {
namespace {

std::atomic<int> counter{0};

std::string uniqueUnixName(const char* what) {
    return "/tmp/korv-srv-" + std::string(what) + "-" + std::to_string(GetCurrentProcessId()) +
           "-" + std::to_string(GetTickCount64()) + "-" + std::to_string(counter.fetch_add(1));
}

std::string zPath(const std::string& unixPath) {
    std::string out = "Z:";
    for (char c : unixPath) out += c == '/' ? '\\' : c;
    return out;
}

}  // namespace

int runShell(const std::string& command, std::string* output, int timeoutMs) {
    const std::string base = uniqueUnixName("sh");
    const std::string script = base + ".sh", out = base + ".out", rc = base + ".rc";
    const int seconds = timeoutMs / 1000 + 1;
    const std::string body = "timeout -k 2 " + std::to_string(seconds) + " /bin/sh -c " +
                             shellQuote(command) + " >" + out + " 2>&1\necho $? >" + rc +
                             ".tmp\nmv " + rc + ".tmp " + rc + "\n";
    if (!writeFile(zPath(script), body)) return -1;

    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string line = "/bin/sh " + script;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        DeleteFileA(zPath(script).c_str());
        return -1;
    }
    // For a Linux program Wine gives no process handle and leaves stack bytes in hThread:
    // closing that "handle" closed whatever of ours had the value (a server's listener,
    // which then refused every connection). Only a Windows child's handles are ours.
    if (pi.hProcess != nullptr) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }

    int status = -1;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs + 5000);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = readFile(zPath(rc));
        if (!text.empty()) {
            status = std::atoi(text.c_str());
            if (status == 124 || status == 137) status = -1;  // ran out of time
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (output) *output = readFile(zPath(out));
    for (const std::string& f : {script, out, rc}) DeleteFileA(zPath(f).c_str());
    return status;
}

ScratchDir::ScratchDir() {
    const std::string path = uniqueUnixName("dir");
    if (CreateDirectoryA(zPath(path).c_str(), nullptr)) unixPath_ = path;
}

ScratchDir::~ScratchDir() {
    if (valid()) runShell("rm -rf " + shellQuote(unixPath_));
}

std::string ScratchDir::local(const std::string& name) const {
    return zPath(unixPath_) + "\\" + name;
}

std::string ScratchDir::shellPath(const std::string& name) const {
    return unixPath_ + "/" + name;
}

bool writeFileUtf8(const std::string& path, const std::string& bytes) {
    const std::u16string w = codepage::toUtf16(path, codepage::CodePage::Utf8);
    const std::wstring name(w.begin(), w.end());
    const HANDLE f = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(f);
    return ok && written == bytes.size();
}

void setEnvironment(const std::string& name, const std::string& value) {
    SetEnvironmentVariableA(name.c_str(), value.c_str());
}

}  // namespace clients
