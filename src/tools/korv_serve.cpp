// Serves one local file with the media server, for trying renderers and players by hand and
// for the benchmark: korv_serve FILE [PORT] [--buffered]
// Runs until it is interrupted (or its standard input closes when --stdin is given).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/codepage.h"
#include "server/file_token.h"
#include "server/local_address.h"
#include "server/media_server.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

void onSignal(int) {
    interrupted = 1;
}

// The server opens UTF-8 paths; Windows hands a program its arguments in the ANSI code page.
std::string utf8Argument(const char* argument) {
#ifdef _WIN32
    return codepage::fromUtf16(codepage::toUtf16(argument, codepage::CodePage::Ansi),
                               codepage::CodePage::Utf8);
#else
    return argument;
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [PORT] [--buffered] [--stdin]\n", argv[0]);
        return 2;
    }
    server::MediaServerSettings settings;
    bool untilStdinCloses = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--buffered") == 0) {
            settings.kernelSend = false;
        } else if (std::strcmp(argv[i], "--stdin") == 0) {
            untilStdinCloses = true;
        } else {
            const long port = std::strtol(argv[i], nullptr, 10);
            if (port < 0 || port > 65535) {
                std::fprintf(stderr, "bad port %s\n", argv[i]);
                return 2;
            }
            settings.port = static_cast<std::uint16_t>(port);
        }
    }
    MediaSession session;
    session.setFile(utf8Argument(argv[1]), server::newFileToken());
    net::NetError error = net::NetError::None;
    auto server = server::MediaServer::start(session, settings, &error);
    if (!server) {
        std::fprintf(stderr, "cannot listen on port %u: %s\n", static_cast<unsigned>(settings.port),
                     net::toString(error));
        return 1;
    }
    selectLocalAddress(localAddress);
    const MediaSession::FileChoice choice = session.file();
    if (choice.token.empty()) {
        std::fprintf(stderr, "no secure random bytes for the file's URL\n");
        return 1;
    }
    std::printf("serving %s at http://%s:%u/%s/%s\n", argv[1],
                localAddress[0] ? localAddress : "127.0.0.1", static_cast<unsigned>(server->port()),
                choice.token.c_str(), choice.name.c_str());
    std::fflush(stdout);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    if (untilStdinCloses) {
        while (std::fgetc(stdin) != EOF) {
        }
    } else {
        while (!interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    server->stop();
    return 0;
}
