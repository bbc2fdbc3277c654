#include "support/gmediarender_posix.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/socket.h"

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
    process_ =
        pair.startInTv({"gmediarender", "--interface-name", pair.tvInterface(), "--port",
                        std::to_string(options.port), "--friendly-name", options.friendlyName,
                        "--uuid", options.uuid, "--gstout-videosink=fakesink",
                        "--gstout-audiosink=fakesink", "--logfile", "stdout"});
    if (process_.pid() <= 0) {
        error_ = "could not start gmediarender";
        return false;
    }
    // Ready when its HTTP server accepts a connection from the other host.
    bool ready = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(readyTimeoutMs);
    pair.inPc([&] {
        net::NetworkingScope scope;
        while (!ready && std::chrono::steady_clock::now() < deadline && process_.running()) {
            net::Socket s = net::Socket::tcp();
            if (s.connect({pair.tvAddress(), static_cast<std::uint16_t>(options.port)}, 500) ==
                net::NetError::None) {
                ready = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    });
    if (!ready) {
        error_ = "gmediarender did not answer on port " + std::to_string(options.port) +
                 "; its log:\n" + process_.log();
        process_.stop();
    }
    return ready;
}

}  // namespace peers
