#pragma once

#include <atomic>
#include <string_view>

#include "server/media_http.h"

// Paths the media server answers beside the pushed local file: a route is registered under a
// token of its own (see MediaSession::addRoute) and answers every request whose target
// carries it, on the request's connection, with the server's bounded sends.
namespace server {

// The connection a route answers on.
class RouteConnection {
  public:
    virtual ~RouteConnection() = default;
    // Sends all of bytes, waiting for a slow reader in short slices. False when the answer
    // must end: the server stops, the route's end mark is set, the reader is gone or has
    // taken nothing for the server's stall limit.
    virtual bool send(std::string_view bytes) = 0;
    // Whether the answer should end now (the server stops or the end mark is set).
    virtual bool stopRequested() const = 0;
    // Whether the reader has closed its side or reset: a route that waits for something to
    // send looks at this between waits.
    virtual bool readerGone() = 0;
    // From now on, setting *endMark ends the answer at its next send or wait; null clears it.
    virtual void watchEndMark(const std::atomic<bool>* endMark) = 0;
};

class MediaRoute {
  public:
    virtual ~MediaRoute() = default;
    // Answers one request (its whole head) whose target carries the route's token. Runs on
    // the server's handler thread for as long as the answer lasts.
    virtual void serve(std::string_view request, RequestMethod method,
                       RouteConnection& connection) = 0;
};

}  // namespace server
