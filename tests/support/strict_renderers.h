#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_renderer.h"

// Renderers as strict as the TVs that refuse what our media server used to send, on the fake
// renderer's control endpoint. Each takes the CurrentURI of SetAVTransportURI, may look at
// it before it answers, and on Play fetches the media the way its kind of TV does, checking
// every byte against the file that was pushed.
namespace fake {

enum class Strictness {
    // Sends HEAD with "getcontentFeatures.dlna.org: 1" first and answers fault 716 when the
    // answer is not 200 or lacks contentFeatures.dlna.org.
    AsksContentFeatures,
    // Answers fault 714 "Illegal MIME type" unless the served Content-Type is video/*,
    // audio/* or image/*.
    ChecksMediaType,
    // Appends "?mimetype=video/mp4" to the URL and reads the file on two connections at once:
    // from its start, and its last 64 KiB while the first still streams (an MP4's index).
    ReadsIndexBesideTheStream,
};

// One media request's answer as a renderer's client reads it.
struct MediaFetch {
    std::string head;  // empty when nothing came
    std::string body;
    bool complete = false;  // the server closed after Content-Length bytes, not before
    int status() const;
    std::string header(const std::string& name) const;
};

// A request of url (http://IPV4:PORT/PATH) on its own connection: `method`, extra head
// lines, and the whole answer. When pauseAfter is given, reads the head and that much body,
// calls pause() and only then reads on: another client acts while this one still streams.
MediaFetch fetchMedia(const std::string& url, const std::string& method,
                      const std::string& extraHead = "", std::size_t pauseAfter = 0,
                      const std::function<void()>& pause = {});

class StrictRenderer {
  public:
    StrictRenderer(Strictness strictness, std::string fileBytes);

    std::uint16_t port() const { return renderer_.port(); }
    std::vector<std::string> actions() { return renderer_.actions(); }
    std::vector<ControlRequest> requests() { return renderer_.requests(); }
    // Whether Play made it fetch the whole file, every byte as pushed.
    bool played();
    // What went wrong on the way, for the test's message; empty when nothing did.
    std::string problems();

  private:
    ControlReply answer(const ControlRequest& request);
    // The fault code to refuse the URI with, or 0.
    int judge(const std::string& uri);
    bool fetchAll(const std::string& uri);
    void note(const std::string& problem);

    Strictness strictness_;
    std::string file_;
    std::mutex mutex_;
    std::string uri_;
    bool played_ = false;
    std::string problems_;
    // Last: its thread calls answer() from the moment it starts.
    FakeRenderer renderer_;
};

}  // namespace fake
