#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {
class MediaRoute;
}

// The hand-over between the push action and the media server: which local file to serve,
// and the state of the server's connections.
inline constexpr std::size_t MEDIA_FILE_PATH_CAPACITY = 512;

class MediaSession {
  public:
    // The local file the server serves from now on, to requests whose path starts with
    // token (see server::targetCarriesToken). The path is UTF-8 text, cut to 511 bytes. The previous
    // token is refused from now on, and every transfer running so far ends at its next
    // slice. Called by the push action on the window thread.
    void setFile(std::string_view path, std::string_view token);

    struct FileChoice {
        std::string path;   // empty before the first local-file push
        std::string name;   // the file-name part of path
        std::string token;  // empty before the first local-file push: no request matches
    };
    FileChoice file() const;
    std::string fileName() const { return file().name; }

    // Answers beside the file: requests whose target carries token (as targetCarriesToken
    // reads it) go to route. A token already registered is replaced; an empty one is refused.
    // Routes are not ended by a new file: each has its own token and its own end.
    void addRoute(std::string token, std::shared_ptr<server::MediaRoute> route);
    void removeRoute(std::string_view token);
    // The route a request target names, or null.
    std::shared_ptr<server::MediaRoute> routeFor(std::string_view target) const;

    // A second file served beside the current one, from now on, under its own token: the
    // next of a queue, handed to a renderer before the current one ends. Nothing running is
    // stopped. setFile drops it.
    void setNextFile(std::string_view path, std::string_view token);
    // The renderer went on to the next file: it becomes the current one (its transfers go on)
    // and the one before is no longer served. False when there was none.
    bool promoteNextFile();

    // The subtitle served beside the current file, under its token at a path ending in .srt
    // (server::targetNamesSubtitle): SRT text in UTF-8, and its full URL, which the file's
    // answers carry to TVs that ask for it. Taken only while token is still the current
    // one; a new file drops it.
    void setSubtitle(std::string_view token, std::string srt, std::string url);
    struct SubtitleChoice {
        std::string srt;  // empty: no subtitle
        std::string url;
    };
    SubtitleChoice subtitle() const;

    // What a request target names: the current or the next file, whichever token it carries,
    // with its subtitle; nothing when it carries neither.
    struct Served {
        FileChoice file;
        SubtitleChoice subtitle;
    };
    std::optional<Served> servedFor(std::string_view target) const;

    // Clears the busy and abort marks; done once before the server starts.
    void clearTransferState();

    // Connections being served right now.
    int busy() const { return busy_.load(); }

    // Bookkeeping by the server. Returns the new connection's serial number.
    std::uint64_t connectionAccepted();
    void connectionFinished();
    // Whether a new file was pushed since the connection was accepted.
    bool transferAborted(std::uint64_t serial) const { return serial < abortTransfer_.load(); }

    // Transfers run side by side, each on its own connection from its own position: renderers
    // read an MP4's index at the end of the file on a second connection while the first still
    // streams. A transfer that starts while `cap` (at least 1) are running sets the end mark
    // of the oldest of them, which stops at its next slice, so connections a renderer left
    // behind without closing take no more than cap places. *endMark belongs to the starting
    // transfer and stays registered until transferEnded(endMark).
    void transferStarted(std::atomic<bool>* endMark, std::size_t cap);
    void transferEnded(std::atomic<bool>* endMark);
    std::size_t runningTransfers() const;

  private:
    // Transfers with a serial below serial stop; the mark never goes down.
    void raiseAbortMark(std::uint64_t serial);

    mutable std::mutex mutex_;
    std::string filePath_;
    std::size_t nameOffset_ = 0;
    std::string token_;
    std::string subtitleSrt_;
    std::string subtitleUrl_;
    std::string nextPath_;
    std::string nextToken_;
    std::string nextSubtitleSrt_;
    std::string nextSubtitleUrl_;

    mutable std::mutex routesMutex_;
    std::vector<std::pair<std::string, std::shared_ptr<server::MediaRoute>>> routes_;

    mutable std::mutex transfersMutex_;
    std::deque<std::atomic<bool>*> running_;  // the oldest first

    std::atomic<int> busy_{0};
    std::atomic<std::uint64_t> lastSerial_{0};
    // Transfers with a serial below this one stop at their next slice.
    std::atomic<std::uint64_t> abortTransfer_{0};
};

// The program's one session, shared by the push action and the media server. Never
// destroyed: the server's threads read it until the process is gone.
extern MediaSession& mediaSession;
