#include "support/gmediarender_posix.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/http_fetch.h"

namespace peers {

bool gmediarenderAvailable() {
    return access("/usr/bin/gmediarender", X_OK) == 0;
}

bool Gmediarender::start(const netns::NamespacePair& pair, const GmediarenderOptions& options,
                         int readyTimeoutMs) {
    options_ = options;
    error_.clear();
    if (!gmediarenderAvailable()) {
        error_ = "gmediarender is not installed (Debian package gmediarender)";
        return false;
    }
    // A UTF-8 locale: its option parser reads a non-ASCII friendly name in the locale's code.
    std::vector<std::string> argv = {"env",
                                     "LC_ALL=C.UTF-8",
                                     "gmediarender",
                                     "--interface-name",
                                     pair.tvInterface(),
                                     "--port",
                                     std::to_string(options.port),
                                     "--friendly-name",
                                     options.friendlyName,
                                     "--uuid",
                                     options.uuid,
                                     "--logfile",
                                     "stdout"};
    if (options.realTime) {
        argv.push_back("--gstout-videopipe=fakesink sync=true");
        argv.push_back("--gstout-audiopipe=fakesink sync=true");
    } else {
        argv.push_back("--gstout-videosink=fakesink");
        argv.push_back("--gstout-audiosink=fakesink");
    }
    process_ = pair.startInTv(argv);
    if (process_.pid() <= 0) {
        error_ = "could not start gmediarender";
        return false;
    }
    // Ready when it serves its description. Its HTTP server accepts connections a moment
    // before the description is registered, and answers 500 in between.
    bool ready = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(readyTimeoutMs);
    const std::string url = "http://" + pair.tvAddressText() + ":" + std::to_string(options.port) +
                            "/description.xml";
    platform::FetchOptions quick;
    quick.connectTimeoutMs = 500;
    quick.totalTimeoutMs = 1500;
    pair.inPc([&] {
        while (!ready && std::chrono::steady_clock::now() < deadline && process_.running()) {
            ready = platform::httpFetch(url, quick).ok();
            if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    if (!ready) {
        error_ = "gmediarender did not serve its description on port " + std::to_string(options.port) +
                 "; its log:\n" + process_.log();
        process_.stop();
    }
    return ready;
}

}  // namespace peers
