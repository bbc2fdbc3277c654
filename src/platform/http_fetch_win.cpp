#include "platform/http_fetch.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace platform {
namespace {

// Windows 8.1 and later: the proxy the user set, or the one found by auto-detection.
constexpr DWORD kAutomaticProxy = 4;

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                      nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const wchar_t* text, std::size_t length) {
    if (length == 0) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr,
                            nullptr);
    return out;
}

class Handle {
  public:
    explicit Handle(HINTERNET h = nullptr) : h_(h) {}
    ~Handle() {
        if (h_) WinHttpCloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }

  private:
    HINTERNET h_;
};

FetchResult::Outcome outcomeOf(DWORD error) {
    using O = FetchResult::Outcome;
    switch (error) {
        case ERROR_WINHTTP_TIMEOUT:
            return O::TimedOut;
        case ERROR_WINHTTP_REDIRECT_FAILED:
            return O::TooManyRedirects;
        case ERROR_WINHTTP_CANNOT_CONNECT:
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return O::ConnectFailed;
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        case ERROR_WINHTTP_INVALID_URL:
            return O::BadUrl;
        default:
            return O::Failed;
    }
}

std::string errorText(const char* step, DWORD error) {
    return std::string(step) + " failed (WinHTTP error " + std::to_string(error) + ")";
}

int msLeft(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

FetchResult httpFetch(const std::string& url, const FetchOptions& options) {
    using O = FetchResult::Outcome;
    FetchResult result;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(options.totalTimeoutMs);
    const auto aborted = [&] { return options.abort && options.abort->load(); };

    const std::wstring wurl = wide(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (wurl.empty() || !WinHttpCrackUrl(wurl.c_str(), 0, 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
        result.outcome = O::BadUrl;
        result.detail = "not an http or https address";
        return result;
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) path = L"/";

    HINTERNET opened = WinHttpOpen(L"Korvanstelle/1.0", kAutomaticProxy, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0);
    // Before Windows 8.1 (and in some Wine versions) only the older setting is known.
    if (!opened)
        opened = WinHttpOpen(L"Korvanstelle/1.0", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                             WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    Handle session(opened);
    if (!session) {
        result.detail = errorText("WinHttpOpen", GetLastError());
        return result;
    }
    const int step = std::max(1, std::min(options.totalTimeoutMs, 2000));
    WinHttpSetTimeouts(session.get(), options.connectTimeoutMs, options.connectTimeoutMs,
                       options.totalTimeoutMs, step);
    DWORD redirects = static_cast<DWORD>(std::max(options.maxRedirects, 0));
    WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                     sizeof redirects);
    DWORD decompress = 3;  // WINHTTP_DECOMPRESSION_FLAG_ALL: playlists often come gzipped
    WinHttpSetOption(session.get(), 118 /* WINHTTP_OPTION_DECOMPRESSION */, &decompress,
                     sizeof decompress);

    Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) {
        result.outcome = outcomeOf(GetLastError());
        result.detail = errorText("WinHttpConnect", GetLastError());
        return result;
    }
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    Handle request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!request) {
        result.detail = errorText("WinHttpOpenRequest", GetLastError());
        return result;
    }
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !WinHttpReceiveResponse(request.get(), nullptr)) {
        const DWORD error = GetLastError();
        result.outcome = outcomeOf(error);
        result.detail = errorText("the request", error);
        return result;
    }

    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    result.status = static_cast<int>(status);
    wchar_t buffer[2048];
    size = sizeof buffer;
    if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_TYPE,
                            WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size, WINHTTP_NO_HEADER_INDEX))
        result.contentType = narrow(buffer, size / sizeof(wchar_t));
    size = sizeof buffer;
    if (WinHttpQueryOption(request.get(), WINHTTP_OPTION_URL, buffer, &size))
        result.finalUrl = narrow(buffer, size / sizeof(wchar_t));
    else
        result.finalUrl = url;
    if (status >= 300 && status < 400) {
        // WinHTTP stops following at its bound and hands back the last redirect.
        result.outcome = O::TooManyRedirects;
        result.detail = "too many redirects";
        return result;
    }

    std::vector<char> chunk(64 * 1024);
    for (;;) {
        if (aborted()) {
            result.outcome = O::Aborted;
            return result;
        }
        if (msLeft(end) == 0) {
            result.outcome = O::TimedOut;
            result.detail = "the origin took too long";
            return result;
        }
        DWORD got = 0;
        if (!WinHttpReadData(request.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got)) {
            const DWORD error = GetLastError();
            result.outcome = outcomeOf(error);
            result.detail = errorText("reading the answer", error);
            return result;
        }
        if (got == 0) break;
        const std::size_t room = options.maxBodyBytes - result.body.size();
        if (got > room) {
            result.body.append(chunk.data(), room);
            if (!options.keepPrefix) {
                result.outcome = O::TooLarge;
                return result;
            }
            break;
        }
        result.body.append(chunk.data(), got);
    }
    result.outcome = status >= 200 && status < 300 ? O::Ok : O::HttpStatus;
    return result;
}

}  // namespace platform
