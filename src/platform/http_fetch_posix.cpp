#include "platform/http_fetch.h"

#include <curl/curl.h>

#include <mutex>

namespace platform {
namespace {

struct Transfer {
    const FetchOptions* options;
    std::string* body;
    bool tooLarge = false;
    bool cut = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::size_t room = t->options->maxBodyBytes - t->body->size();
    if (n > room) {
        t->body->append(data, room);
        if (t->options->keepPrefix) {
            t->cut = true;
        } else {
            t->tooLarge = true;
        }
        return 0;  // anything else than n ends the transfer
    }
    t->body->append(data, n);
    return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* t = static_cast<Transfer*>(user);
    return t->options->abort && t->options->abort->load() ? 1 : 0;
}

void globalInit() {
    // Not safe to run beside other libcurl calls: once, before the first handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

FetchResult httpFetch(const std::string& url, const FetchOptions& options) {
    FetchResult result;
    globalInit();
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.detail = "libcurl could not start";
        return result;
    }
    Transfer transfer{&options, &result.body};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(options.maxRedirects));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeoutMs));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeoutMs));
    // Threads of ours call this: no signals for name look-up time-outs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Playlists often come gzipped.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Korvanstelle/1.0");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    // An origin that stops sending mid-body is given up well before the total bound.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 10L);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.status = static_cast<int>(status);
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        result.finalUrl = effective;
    char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        result.contentType = type;
    result.detail = error[0] ? error : curl_easy_strerror(code);
    curl_easy_cleanup(curl);

    using O = FetchResult::Outcome;
    if (code == CURLE_WRITE_ERROR && transfer.cut) {
        result.outcome = status >= 200 && status < 300 ? O::Ok : O::HttpStatus;
    } else if (code == CURLE_WRITE_ERROR && transfer.tooLarge) {
        result.outcome = O::TooLarge;
    } else if (code == CURLE_OK) {
        result.outcome = status >= 200 && status < 300 ? O::Ok : O::HttpStatus;
    } else if (code == CURLE_TOO_MANY_REDIRECTS) {
        result.outcome = O::TooManyRedirects;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        result.outcome = O::TimedOut;
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        result.outcome = O::Aborted;
    } else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
               code == CURLE_COULDNT_RESOLVE_PROXY) {
        result.outcome = O::ConnectFailed;
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) {
        result.outcome = O::BadUrl;
    } else {
        result.outcome = O::Failed;
    }
    if (result.outcome == O::Ok) result.detail.clear();
    return result;
}

}  // namespace platform
