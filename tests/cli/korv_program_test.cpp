// CTest label: threads
// The built korv as users and scripts run it, against renderers on loopback: the same
// program natively, and korv.exe under Wine in the Windows suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "channels/channel_test_support.h"
#include "cli/console.h"
#include "commands/channel_list.h"
#include "support/client_tools.h"
#include "support/fake_http.h"
#include "support/fake_renderer.h"
#include "support/korv_program.h"
#include "support/loopback.h"
#include "ui/memory_ui.h"

namespace {

using korvprog::korv;

std::string soap(const std::string& action, const std::string& service, const std::string& inner) {
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
           action + "Response xmlns:u=\"urn:schemas-upnp-org:service:" + service + ":1\">" + inner +
           "</u:" + action + "Response></s:Body></s:Envelope>";
}

fake::ControlReply answer(const std::string& action, const std::string& service,
                          const std::string& inner) {
    fake::ControlReply r;
    r.segments = {fake::httpAnswer(200, "OK", soap(action, service, inner),
                                   "Content-Type: text/xml; charset=\"utf-8\"\r\n")};
    return r;
}

// A renderer playing a five-minute track at 1:23 with its volume at 30, which refuses to
// pause (701, as renderers answer when the transport is in no state to).
fake::ControlReply playingRenderer(const fake::ControlRequest& request) {
    const std::string& a = request.action;
    if (a == "GetTransportInfo")
        return answer(a, "AVTransport",
                      "<CurrentTransportState>PLAYING</CurrentTransportState>"
                      "<CurrentTransportStatus>OK</CurrentTransportStatus><CurrentSpeed>1</CurrentSpeed>");
    if (a == "GetPositionInfo")
        return answer(a, "AVTransport",
                      "<Track>1</Track><TrackDuration>0:05:00</TrackDuration><TrackMetaData></TrackMetaData>"
                      "<TrackURI>http://10.0.0.9:8000/%E7%89%87%E6%AE%B5.mp4</TrackURI>"
                      "<RelTime>0:01:23</RelTime><AbsTime>0:01:23</AbsTime>");
    if (a == "GetCurrentTransportActions")
        return answer(a, "AVTransport", "<Actions>Play,Stop,Seek</Actions>");
    if (a == "GetVolume") return answer(a, "RenderingControl", "<CurrentVolume>30</CurrentVolume>");
    if (a == "GetMute") return answer(a, "RenderingControl", "<CurrentMute>0</CurrentMute>");
    if (a == "Pause") return fake::FakeRenderer::fault(701, "Transition not available");
    return fake::FakeRenderer::ok(a);
}

// The renderer's description, served on its own port as renderers do, naming the control
// endpoints on the fake renderer's.
class DescribedRenderer {
  public:
    // sink: the protocols its ConnectionManager lists for what it plays.
    explicit DescribedRenderer(std::string sink = "http-get:*:video/mp4:*")
        : renderer_([sink](const fake::ControlRequest& request) {
              if (request.action == "GetProtocolInfo")
                  return answer(request.action, "ConnectionManager",
                                "<Source></Source><Sink>" + sink + "</Sink>");
              return playingRenderer(request);
          }),
          web_(net::LOOPBACK_ADDRESS, [this](const std::string&) {
              const std::string control = "http://127.0.0.1:" + std::to_string(renderer_.port());
              FakeHttpServer::Reply r;
              r.close = true;
              r.pieces = {FakeHttpServer::response(
                  "<?xml version=\"1.0\"?><root><device><friendlyName>客厅 Fake</friendlyName>"
                  "<serviceList><service><serviceType>urn:schemas-upnp-org:service:AVTransport:1"
                  "</serviceType><controlURL>" + control + "/avt</controlURL></service><service>"
                  "<serviceType>urn:schemas-upnp-org:service:RenderingControl:1</serviceType>"
                  "<controlURL>" + control + "/rc</controlURL></service><service>"
                  "<serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>"
                  "<controlURL>" + control + "/cm</controlURL></service></serviceList></device></root>",
                  "Content-Type: text/xml\r\nConnection: close\r\n")};
              return r;
          }) {}

    std::string url() const { return "http://" + web_.hostPort() + "/desc.xml"; }
    fake::FakeRenderer& renderer() { return renderer_; }

    // The body of the last request for action; empty when none came.
    std::string lastBody(const std::string& action) {
        std::string body;
        for (const auto& r : renderer_.requests())
            if (r.action == action) body = r.body;
        return body;
    }

  private:
    fake::FakeRenderer renderer_;
    FakeHttpServer web_;
};

}  // namespace

TEST(KorvProgram, HelpAndUsageErrors) {
    korvprog::Run r = korv({"--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("korv playlist convert IN OUT"), std::string::npos) << r.out;
    r = korv({"seek", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("korv seek DEVICE POSITION"), std::string::npos) << r.out;

    r = korv({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "korv: no command given\nTry 'korv --help'.\n");
    r = korv({"seek", "tv", "soon"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "korv: seek: 'soon' is no position (83, 1:23 or 0:01:23)\nTry 'korv --help'.\n");
    EXPECT_EQ(r.out, "");
}

// The controls over a renderer known by its description's URL: the status as the renderer
// tells it, a refusal with its UPnP code (exit 3), and the requests the renderer gets.
TEST(KorvProgram, StatusAndControlsOfARendererByItsDescriptionUrl) {
    DescribedRenderer tv;
    // This renderer keeps no metadata: the track URL's last segment is the title.
    korvprog::Run r = korv({"status", tv.url(), "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "{\"state\":\"PLAYING\",\"title\":\"\\u7247\\u6bb5.mp4\",\"position\":83,\"duration\":300,"
              "\"volume\":30,\"mute\":false}\n");

    // For people: UTF-8 on Linux, the console's code page on Windows.
    r = korv({"status", tv.url()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, cli::consoleText("PLAYING  片段.mp4  0:01:23 / 0:05:00  volume 30\n"));

    r = korv({"pause", tv.url()});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "korv: Pause failed: error 701 (Transition not available)\n");

    r = korv({"seek", tv.url(), "1:23"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(tv.lastBody("Seek").find("<Target>0:01:23</Target>"), std::string::npos)
        << tv.lastBody("Seek");
    r = korv({"volume", tv.url(), "40"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(tv.lastBody("SetVolume").find("<DesiredVolume>40</DesiredVolume>"), std::string::npos);
    r = korv({"volume", tv.url()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "30\n");
    r = korv({"mute", tv.url(), "on"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(tv.lastBody("SetMute").find("<DesiredMute>1</DesiredMute>"), std::string::npos);
    for (const char* verb : {"resume", "stop"}) {
        r = korv({verb, tv.url()});
        EXPECT_EQ(r.status, 0) << verb << ": " << r.err;
    }
    const std::vector<std::string> actions = tv.renderer().actions();
    EXPECT_NE(std::find(actions.begin(), actions.end(), "Play"), actions.end());
    EXPECT_EQ(actions.back(), "Stop");
}

// play --relay: the renderer's protocol list decides under auto; a channel that goes through
// the relay is not handed to the renderer when the relay cannot start.
TEST(KorvProgram, PlayWithARelayChoice) {
    // Nothing listens there: no relay could read this channel.
    const std::string channel =
        "http://127.0.0.1:" + std::to_string(loopback::freePort(false)) + "/live/index.m3u8";
    const auto count = [](const std::vector<std::string>& actions, const std::string& action) {
        return std::count(actions.begin(), actions.end(), action);
    };
    {  // A renderer that plays HLS gets the URL itself.
        DescribedRenderer tv("http-get:*:video/mp4:*,http-get:*:application/vnd.apple.mpegurl:*");
        const korvprog::Run r = korv({"play", tv.url(), channel, "--relay", "auto", "--json"});
        EXPECT_EQ(r.status, 0) << r.err;
        const auto actions = tv.renderer().actions();
        EXPECT_EQ(count(actions, "GetProtocolInfo"), 1);
        EXPECT_NE(tv.lastBody("SetAVTransportURI").find(channel), std::string::npos);
        EXPECT_NE(r.out.find("\"accepted\""), std::string::npos) << r.out;
    }
    {  // One that does not: relayed, which fails here before the renderer is sent anything.
        DescribedRenderer tv("http-get:*:video/mp4:*,http-get:*:video/mp2t:*");
        const korvprog::Run r = korv({"play", tv.url(), channel, "--relay", "auto"}, 60000);
        EXPECT_EQ(r.status, 4) << r.err;
        // Under Wine the window's tests run beside this one and may hold port 11661: korv then
        // cannot serve at all, which ends it before the renderer is sent anything as well.
        const bool cannotRelay = r.err.rfind("korv: cannot relay " + channel + ": ", 0) == 0;
        const bool cannotServe = r.err.rfind("korv: cannot serve on port 11661", 0) == 0;
        EXPECT_TRUE(cannotRelay || cannotServe) << r.err;
        EXPECT_EQ(count(tv.renderer().actions(), "SetAVTransportURI"), 0);
    }
    {  // never: as it is, and nobody is asked what it plays.
        DescribedRenderer tv("http-get:*:video/mp2t:*");
        const korvprog::Run r = korv({"play", tv.url(), channel, "--relay", "never"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count(tv.renderer().actions(), "GetProtocolInfo"), 0);
        EXPECT_NE(tv.lastBody("SetAVTransportURI").find(channel), std::string::npos);
    }
}

TEST(KorvProgram, NoRendererAtTheDescriptionUrlIsANetworkError) {
    const std::string url = "http://127.0.0.1:" + std::to_string(loopback::freePort(false)) + "/d.xml";
    const korvprog::Run r = korv({"status", url});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "korv: no renderer description could be read from " + url + "\n");
    const korvprog::Run bad = korv({"pause", "http://tv.local/d.xml"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "korv: 'http://tv.local/d.xml' is no description URL (http://IP:PORT/PATH)\n");
}

// The playlist commands write what the window's import, de-duplication and export write
// for the same files.
TEST(KorvProgram, PlaylistsComeOutAsTheWindowWritesThem) {
    TempDir dir;
    const std::string published = KORV_TEST_DATA_DIR "/channels/iptv-lf.m3u8";
    // Repeated addresses, names out of order, a CJK name, CRLF line ends.
    const std::string txt = dir.write(
        "repeats.txt",
        "Zeta,http://z.example/1\r\n湖南卫视,http://h.example/2\r\nAlpha,http://z.example/1\r\n"
        "Beta,http://b.example/3\r\nno comma here\r\nAlpha,http://a.example/4\r\n"
        "Ünï 名,http://u.example/ü\r\n뉴스,http://k.example/5\r\n");

    // The window's rows: import, then optionally de-duplicate, then export.
    const auto windowExport = [&](const std::string& in, bool dedup, const std::string& out) {
        ui::MemoryUi ui;
        ui.queueDialogResult(ui::singleFileResult(in));
        importPlaylists(ui);
        if (dedup) channelDedupWorker(ui);
        ui.queueDialogResult(ui::singleFileResult(out));
        exportPlaylist(ui);
        return clients::readFile(out);
    };
    const struct {
        const char* verb;
        std::string in;
        const char* out;
    } cases[] = {
        {"convert", published, "published.txt"},
        {"convert", published, "published.m3u8"},
        {"dedup", published, "published-dedup.txt"},
        {"convert", txt, "repeats.m3u8"},
        {"dedup", txt, "repeats-dedup.txt"},
        {"dedup", txt, "repeats-dedup.m3u8"},
    };
    for (const auto& c : cases) {
        const std::string out = dir.file(c.out);
        const korvprog::Run r = korv({"playlist", c.verb, c.in, out});
        EXPECT_EQ(r.status, 0) << c.out << ": " << r.err;
        const std::string written = clients::readFile(out);
        EXPECT_FALSE(written.empty()) << c.out;
        EXPECT_EQ(written, windowExport(c.in, std::string(c.verb) == "dedup", dir.file(std::string("window-") + c.out)))
            << c.out;
    }
    // Names outside code page 936 come out byte for byte, sorted after those inside it.
    EXPECT_EQ(clients::readFile(dir.file("repeats-dedup.txt")),
              "Alpha,http://a.example/4\r\nBeta,http://b.example/3\r\nZeta,http://z.example/1\r\n"
              "湖南卫视,http://h.example/2\r\nÜnï 名,http://u.example/ü\r\n뉴스,http://k.example/5\r\n");

    korvprog::Run r = korv({"playlist", "convert", published, dir.file("out.json")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is no playlist by its name"), std::string::npos) << r.err;
    r = korv({"playlist", "dedup", dir.file("missing.txt"), dir.file("out.txt")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
}
