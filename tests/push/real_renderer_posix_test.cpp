// CTest label: threads
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "http/answer_reader.h"
#include "platform/socket.h"
#include "push/push.h"
#include "push/soap_answer.h"
#include "support/gmediarender_posix.h"
#include "support/netns_posix.h"
#include "support/static_http_server.h"
#include "ui/memory_ui.h"

namespace {

constexpr char kControlPath[] = "/upnp/control/rendertransport1";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Asks the renderer for its transport state; empty when it did not answer.
std::string transportState(const net::Endpoint& renderer, const std::string& hostPort) {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
        "<u:GetTransportInfo xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
        "<InstanceID>0</InstanceID></u:GetTransportInfo></s:Body></s:Envelope>";
    const std::string request =
        std::string("POST ") + kControlPath + " HTTP/1.1\r\nHOST: " + hostPort +
        "\r\nSOAPAction: \"urn:schemas-upnp-org:service:AVTransport:1#GetTransportInfo\"\r\n"
        "Content-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    net::NetworkingScope networking;
    net::Socket s = net::Socket::tcp();
    if (s.connect(renderer, 2000) != net::NetError::None) return {};
    s.setSendTimeout(2000);
    if (!s.sendAll(request).ok()) return {};
    HttpAnswerReader answer{endsSoapEnvelope};
    char buffer[2048];
    for (int i = 0; i < 50 && answer.state() == HttpAnswerReader::State::NeedMore; ++i) {
        if (s.waitReadable(200) != net::NetError::None) continue;
        const net::IoResult r = s.receive(buffer, sizeof buffer);
        if (r.error == net::NetError::Closed) {
            answer.finish();
            break;
        }
        if (!r.ok()) break;
        answer.feed(std::string_view(buffer, r.bytes));
    }
    if (answer.state() != HttpAnswerReader::State::Complete) return {};
    return findElementText(answer.body(), "CurrentTransportState").value_or("");
}

}  // namespace

// The whole way a push takes: the real renderer gets the three requests, fetches the video
// from an HTTP server on the other host and plays it.
TEST(PushToRealRenderer, GmediarenderFetchesAndPlaysThePushedVideo) {
    KORV_NAMESPACE_PAIR(pair, "push");
    if (!peers::gmediarenderAvailable()) {
        if (netns::runningInCi()) FAIL() << "gmediarender is not installed";
        GTEST_SKIP() << "gmediarender is not installed";
    }
    const std::string video = readFile(std::string(KORV_TEST_DATA_DIR) + "/push/clip.webm");
    ASSERT_GT(video.size(), 1000u);

    // Players read a file far faster than they show it, so the video trickles out like a live
    // stream: the renderer keeps playing while it arrives.
    std::unique_ptr<fake::StaticHttpServer> server;
    pair.inPc([&] {
        server = std::make_unique<fake::StaticHttpServer>(pair.pcAddress(), "/clip.webm", video,
                                                          "video/webm", 4096);
    });
    ASSERT_TRUE(server && server->listening());

    // The renderer packaged in Debian now and then aborts on an assertion in its own event
    // bookkeeping while it takes a push (its log ends with it). A renderer that died is not
    // the program's doing: start a fresh one and push again, a bounded number of times.
    std::unique_ptr<peers::Gmediarender> rendererHolder;
    std::unique_ptr<ui::MemoryUi> uiHolder;
    RecordRef record;
    std::uint16_t port = 0;
    std::string hostPort;
    std::string state;
    int result = 99;
    const std::string target = "/clip.webm?cast=1&x=<2>";
    const std::string url =
        "http://" + pair.pcAddressText() + ":" + std::to_string(server->port()) + target;
    for (int attempt = 0; attempt < 3; ++attempt) {
        rendererHolder.reset();
        rendererHolder = std::make_unique<peers::Gmediarender>();
        ASSERT_TRUE(rendererHolder->start(pair)) << rendererHolder->error();
        port = static_cast<std::uint16_t>(rendererHolder->options().port);
        hostPort = pair.tvAddressText() + ":" + std::to_string(port);
        record = RecordRef::adopt(DeviceRecord::create());
        record->setKind(DEVICE_KIND_AVTRANSPORT);
        record->setIpAddress(pair.tvAddressText());
        record->setPort(port);
        record->setHostPort(hostPort);
        record->setControlPath(kControlPath);

        // Its HTTP port opens before its services are registered; until then every control
        // request gets 404. Wait until it answers one.
        state.clear();
        for (int i = 0; i < 75 && state.empty(); ++i) {
            pair.inPc([&] { state = transportState({pair.tvAddress(), port}, hostPort); });
            if (state.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_FALSE(state.empty()) << "renderer never answered GetTransportInfo\n"
                                    << rendererHolder->log();

        // An & in the query must reach the renderer as a plain &.
        uiHolder = std::make_unique<ui::MemoryUi>();
        ASSERT_TRUE(pair.inPc([&] { result = pushToRenderer(*uiHolder, *record.get(), url); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (rendererHolder->running()) break;
    }
    peers::Gmediarender& renderer = *rendererHolder;
    ui::MemoryUi& ui = *uiHolder;
    EXPECT_EQ(result, 0);
    for (const auto& m : ui.messages()) ADD_FAILURE() << "message: " << m.text;

    bool fetched = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        pair.inPc([&] { state = transportState({pair.tvAddress(), port}, hostPort); });
        fetched = server->bytesServed() > 0;
        if (state == "PLAYING" && fetched) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(state, "PLAYING") << renderer.log();
    EXPECT_TRUE(fetched) << renderer.log();
    const auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].substr(0, requests[0].find(" HTTP/")), "GET " + target);
}
