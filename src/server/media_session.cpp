/*
 * Keeps the state the push action and the media server's handler threads share, under three
 * separate locks: the current and next file with their tokens and subtitles (mutex_), the side
 * routes (routesMutex_), and the list of running transfers (transfersMutex_). Connection serials
 * and the abort mark are atomics, so handlers can check them on every slice without a lock.
 * setFile raises the abort mark past every serial handed out so far, which ends older transfers.
 * transferStarted and transferEnded bracket each transfer, so that the list holds only transfers
 * still running.
 */
#include "server/media_session.h"

#include <algorithm>

#include "server/file_token.h"
#include "server/media_http.h"
#include "server/media_route.h"

// Allocated and never deleted, so no destructor runs at exit while handler threads may still read
// it.
MediaSession& mediaSession = *new MediaSession;

void MediaSession::setFile(std::string_view path, std::string_view token) {
    // Cut to at most 511 bytes, one byte under the capacity; anything after an embedded NUL is
    // dropped as well.
    if (path.size() > MEDIA_FILE_PATH_CAPACITY - 1)
        path = path.substr(0, MEDIA_FILE_PATH_CAPACITY - 1);
    // A path is text; a NUL would end it for the platform's file calls.
    path = path.substr(0, path.find('\0'));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        filePath_.assign(path);
        // The name's offset is stored, so file() and servedFor need not look for the separator
        // again.
        nameOffset_ = server::utf8FileNameOffset(filePath_);
        token_.assign(token);
        // A new file also drops its subtitle and the whole next file; a subtitle for the old token
        // can no longer be set.
        subtitleSrt_.clear();
        subtitleUrl_.clear();
        nextPath_.clear();
        nextToken_.clear();
        nextSubtitleSrt_.clear();
        nextSubtitleUrl_.clear();
    }
    // After the new token is in place: a connection that still saw the old one was accepted
    // before this point, so its serial is below the mark.
    raiseAbortMark(lastSerial_.load() + 1);
}

// Copies all three strings under the lock, so the path, name and token always come from the same
// push.
MediaSession::FileChoice MediaSession::file() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {filePath_, filePath_.substr(nameOffset_), token_};
}

void MediaSession::setSubtitle(std::string_view token, std::string srt, std::string url) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A token that matches neither the current nor the next file is ignored, so a late subtitle
    // for a file already replaced is dropped.
    if (token.empty()) return;
    if (token == token_) {
        subtitleSrt_ = std::move(srt);
        subtitleUrl_ = std::move(url);
    } else if (token == nextToken_) {
        nextSubtitleSrt_ = std::move(srt);
        nextSubtitleUrl_ = std::move(url);
    }
}

// Unlike setFile, this raises no abort mark, so the current file's transfers go on.
void MediaSession::setNextFile(std::string_view path, std::string_view token) {
    if (path.size() > MEDIA_FILE_PATH_CAPACITY - 1)
        path = path.substr(0, MEDIA_FILE_PATH_CAPACITY - 1);
    path = path.substr(0, path.find('\0'));
    std::lock_guard<std::mutex> lock(mutex_);
    nextPath_.assign(path);
    nextToken_.assign(token);
    nextSubtitleSrt_.clear();
    nextSubtitleUrl_.clear();
}

bool MediaSession::promoteNextFile() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty next token means no next file was set, or setFile or an earlier promotion cleared
    // it.
    if (nextToken_.empty()) return false;
    filePath_ = std::move(nextPath_);
    nameOffset_ = server::utf8FileNameOffset(filePath_);
    token_ = std::move(nextToken_);
    subtitleSrt_ = std::move(nextSubtitleSrt_);
    subtitleUrl_ = std::move(nextSubtitleUrl_);
    // Moved-from strings are only valid but unspecified, so they are cleared to make nextToken_
    // empty for the next call.
    nextPath_.clear();
    nextToken_.clear();
    nextSubtitleSrt_.clear();
    nextSubtitleUrl_.clear();
    return true;
}

std::optional<MediaSession::Served> MediaSession::servedFor(std::string_view target) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (server::targetCarriesToken(target, token_))
        return Served{{filePath_, filePath_.substr(nameOffset_), token_},
                      {subtitleSrt_, subtitleUrl_}};
    // The current token is checked first; the next file's name offset is computed on each call
    // because it is not stored.
    if (server::targetCarriesToken(target, nextToken_)) {
        return Served{{nextPath_, nextPath_.substr(server::utf8FileNameOffset(nextPath_)), nextToken_},
                      {nextSubtitleSrt_, nextSubtitleUrl_}};
    }
    return std::nullopt;
}

MediaSession::SubtitleChoice MediaSession::subtitle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {subtitleSrt_, subtitleUrl_};
}

void MediaSession::clearTransferState() {
    busy_.store(0);
    abortTransfer_.store(0);
}

// fetch_add returns the old value, so the first serial is 1 and serials only grow.
std::uint64_t MediaSession::connectionAccepted() {
    const std::uint64_t serial = lastSerial_.fetch_add(1) + 1;
    busy_.fetch_add(1);
    return serial;
}

// Raises the mark only. On failure compare_exchange_weak reloads current, and the loop ends once
// current is at least serial. For example, after serials 1 to 5 a setFile makes the mark 6:
// transferAborted(5) is true and the next connection, serial 6, is not aborted.
void MediaSession::raiseAbortMark(std::uint64_t serial) {
    std::uint64_t current = abortTransfer_.load();
    while (current < serial && !abortTransfer_.compare_exchange_weak(current, serial)) {
    }
}

void MediaSession::connectionFinished() {
    busy_.fetch_sub(1);
}

void MediaSession::transferStarted(std::atomic<bool>* endMark, std::size_t cap) {
    std::lock_guard<std::mutex> lock(transfersMutex_);
    // A cap of 0 counts as 1. After the push at most cap remain: with cap 8 and 8 running, the
    // oldest is marked and dropped, leaving 8.
    while (!running_.empty() && running_.size() >= std::max<std::size_t>(cap, 1)) {
        // Off the list at once: it no longer holds a place while it winds down.
        running_.front()->store(true);
        running_.pop_front();
    }
    running_.push_back(endMark);
}

void MediaSession::transferEnded(std::atomic<bool>* endMark) {
    std::lock_guard<std::mutex> lock(transfersMutex_);
    // A mark that transferStarted already evicted is no longer listed; then nothing is erased.
    const auto it = std::find(running_.begin(), running_.end(), endMark);
    if (it != running_.end()) running_.erase(it);
}

std::size_t MediaSession::runningTransfers() const {
    std::lock_guard<std::mutex> lock(transfersMutex_);
    return running_.size();
}

void MediaSession::addRoute(std::string token, std::shared_ptr<server::MediaRoute> route) {
    if (token.empty() || !route) return;
    std::lock_guard<std::mutex> lock(routesMutex_);
    // Linear scan: the list stays small, and a repeated token keeps its place in the order.
    for (auto& entry : routes_) {
        if (entry.first == token) {
            entry.second = std::move(route);
            return;
        }
    }
    routes_.emplace_back(std::move(token), std::move(route));
}

void MediaSession::removeRoute(std::string_view token) {
    std::lock_guard<std::mutex> lock(routesMutex_);
    std::erase_if(routes_, [&](const auto& entry) { return entry.first == token; });
}

std::shared_ptr<server::MediaRoute> MediaSession::routeFor(std::string_view target) const {
    std::lock_guard<std::mutex> lock(routesMutex_);
    // The first registered route whose token the target carries wins.
    for (const auto& [token, route] : routes_)
        if (server::targetCarriesToken(target, token)) return route;
    return nullptr;
}
