#pragma once

#include <atomic>
#include <cstddef>
#include <string>

// Fetching from the internet (a live channel's playlists, segments and keys) through the
// platform's own HTTP client: WinHTTP on Windows, which honours the user's proxy settings and
// the system's certificate store; libcurl elsewhere. The program's own HTTP reader stays for
// peers on the LAN. Every fetch is bounded in time and size and can be abandoned.
namespace platform {

struct FetchOptions {
    int connectTimeoutMs = 5000;
    // The whole exchange, body included.
    int totalTimeoutMs = 20000;
    // A body larger than this fails with TooLarge, or with keepPrefix is cut there.
    std::size_t maxBodyBytes = 32 * 1024 * 1024;
    bool keepPrefix = false;
    int maxRedirects = 8;
    // Set from another thread: the fetch ends soon (within a few hundred ms on the POSIX side,
    // at its next receive on Windows).
    const std::atomic<bool>* abort = nullptr;
};

struct FetchResult {
    enum class Outcome {
        Ok,                // status 2xx, body complete (or cut with keepPrefix)
        HttpStatus,        // the origin answered with an error status (status says which)
        TooLarge,          // the body passed maxBodyBytes
        TooManyRedirects,  // a redirect loop, or more redirects than allowed
        TimedOut,
        Aborted,
        ConnectFailed,     // name not found, refused, unreachable
        BadUrl,            // not http or https
        Failed,            // anything else the client reports (TLS, a broken answer)
    };
    Outcome outcome = Outcome::Failed;
    int status = 0;
    std::string finalUrl;     // after redirects
    std::string contentType;  // as the origin sent it; empty when it sent none
    std::string body;
    std::string detail;       // the client's own words for a failure

    bool ok() const { return outcome == Outcome::Ok; }
};

FetchResult httpFetch(const std::string& url, const FetchOptions& options = {});

}  // namespace platform
