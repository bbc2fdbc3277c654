// The real program, end to end: Korvanstelle.exe under Wine on an X server of its own, in the
// pc namespace; on the tv namespace, across a veth pair, a real UPnP renderer (gmediarender),
// a fake Whisperplay receiver and an HTTP server with a real video. A driver program, also
// under Wine, works the window from outside as a user would: Search, select, type, the tab,
// the address list, the open dialog, Push, and the message boxes.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "push/whisperlink.h"
#include "server/file_token.h"
#include "support/client_tools.h"
#include "support/gmediarender_posix.h"
#include "support/hls_origin.h"
#include "support/loopback.h"
#include "support/netns_posix.h"
#include "support/static_http_server.h"
#include "support/whisperplay_receiver.h"
#include "support/wine_desktop_posix.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kRendererPort = 49494;
constexpr char kRendererName[] = "Wohnzimmer TV";
constexpr char kReceiverName[] = "卧室 Stick";
constexpr char kControlPath[] = "/upnp/control/rendertransport1";
constexpr char kSoundPath[] = "/upnp/control/rendercontrol1";
// The local file: a space and Chinese in its name, which must reach a TV percent-encoded
// as UTF-8.
constexpr char kLocalName[] = "片 段 clip.webm";
constexpr char kLocalNameInUrl[] = "%E7%89%87%20%E6%AE%B5%20clip.webm";
constexpr int kMediaServerPort = 11661;
// Where a local-file URL carries its token, which the program makes afresh for every push.
constexpr char kTokenMark[] = "{token}";
// The address of an adapter on the PC that leads elsewhere (a VPN's), listed first.
constexpr char kVpnAddress[] = "10.254.0.1";

// Whether url is wanted, where a kTokenMark in wanted stands for a file token (as many
// lowercase hexadecimal digits as the program makes); *token gets what stood there.
bool fitsUrl(const std::string& url, const std::string& wanted, std::string* token = nullptr) {
    const std::size_t mark = wanted.find(kTokenMark);
    if (mark == std::string::npos) return url == wanted;
    const std::size_t markLength = std::strlen(kTokenMark);
    const std::size_t length = server::kFileTokenLength;
    if (url.size() != wanted.size() - markLength + length ||
        url.compare(0, mark, wanted, 0, mark) ||
        url.compare(mark + length, std::string::npos, wanted, mark + markLength)) {
        return false;
    }
    const std::string found = url.substr(mark, length);
    if (found.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    if (token) *token = found;
    return true;
}

// The programs' control ids, as the driver names them.
constexpr int kDeviceLabel = 1;
constexpr int kAddressEdit = 103;
constexpr int kSearch = 104;
constexpr int kPush = 109;
constexpr int kPlayPause = 116;
constexpr int kStop = 117;
constexpr int kSeek = 118;
constexpr int kPosition = 119;
constexpr int kVolume = 120;
constexpr int kMute = 121;
constexpr int kTransportState = 122;
constexpr int kStatusLine = 123;
constexpr int kPlaybackDevice = 124;
constexpr int kDeviceList = 105;
constexpr int kRelayMode = 126;
constexpr int kAddDevice = 128;
constexpr int kPreviousChannel = 130;
constexpr int kNextChannel = 131;
constexpr unsigned kPageDownKey = 0x22;  // VK_NEXT
constexpr unsigned kDeleteKey = 0x2E;    // VK_DELETE
constexpr char kOfflineMark[] = "（离线）";

std::string winBuildDir() {
    const char* dir = std::getenv("KORV_WIN_BUILD");
    return dir && *dir ? dir : KORV_DEFAULT_WIN_BUILD;
}

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Prefix copies of runs that died without tearing down: end their Wine programs, remove them.
void removeStalePrefixes() {
    DIR* d = opendir("/tmp");
    if (!d) return;
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        for (const std::string stem : {"korv-e2e-prefix-", "korv-e2e-media-"}) {
            if (name.rfind(stem, 0) != 0) continue;
            const pid_t pid = static_cast<pid_t>(std::atoi(name.c_str() + stem.size()));
            if (pid > 0 && pid != getpid() && kill(pid, 0) != 0) stale.push_back("/tmp/" + name);
        }
    }
    closedir(d);
    for (const auto& path : stale) {
        netns::runCommand({"env", "WINEPREFIX=" + path, "wineserver", "-k"}, nullptr, 10000);
        netns::runCommand({"rm", "-rf", "--one-file-system", path}, nullptr, 60000);
    }
}

// One SOAP request to the renderer's AVTransport; the answer's body, or empty.
std::string askRenderer(const net::Endpoint& renderer, const std::string& action,
                        const std::string& arguments = "", bool sound = false) {
    const std::string service = sound ? "RenderingControl" : "AVTransport";
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
        action + " xmlns:u=\"urn:schemas-upnp-org:service:" + service +
        ":1\"><InstanceID>0</InstanceID>" + arguments + "</u:" + action +
        "></s:Body></s:Envelope>";
    const std::string request = std::string("POST ") + (sound ? kSoundPath : kControlPath) +
                                " HTTP/1.1\r\nHOST: " + loopback::formatEndpoint(renderer) +
                                "\r\nSOAPAction: \"urn:schemas-upnp-org:service:" + service +
                                ":1#" + action +
                                "\"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\n"
                                "Connection: close\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    net::NetworkingScope networking;
    net::Socket s = net::Socket::tcp();
    if (s.connect(renderer, 2000) != net::NetError::None) return {};
    s.setSendTimeout(2000);
    if (!s.sendAll(request).ok()) return {};
    std::string answer;
    char buffer[4096];
    const auto deadline = Clock::now() + milliseconds(3000);
    while (Clock::now() < deadline) {
        if (s.waitReadable(100) != net::NetError::None) continue;
        const net::IoResult r = s.receive(buffer, sizeof buffer);
        if (!r.ok()) break;  // closed: the answer is whole
        answer.append(buffer, r.bytes);
    }
    if (answer.rfind("HTTP/1.1 200", 0) != 0 && answer.rfind("HTTP/1.0 200", 0) != 0) return {};
    return answer.substr(std::min(answer.size(), answer.find("\r\n\r\n")));
}

// One GET with a Range header; the whole answer (head and body), or empty.
std::string rangedGet(const net::Endpoint& server, const std::string& target,
                      const std::string& range) {
    const std::string request = "GET " + target +
                                " HTTP/1.1\r\nHost: " + loopback::formatEndpoint(server) +
                                "\r\nRange: bytes=" + range + "\r\nConnection: close\r\n\r\n";
    net::NetworkingScope networking;
    net::Socket s = net::Socket::tcp();
    if (s.connect(server, 2000) != net::NetError::None) return {};
    s.setSendTimeout(2000);
    if (!s.sendAll(request).ok()) return {};
    std::string answer;
    char buffer[4096];
    const auto deadline = Clock::now() + milliseconds(5000);
    while (Clock::now() < deadline) {
        if (s.waitReadable(100) != net::NetError::None) continue;
        const net::IoResult r = s.receive(buffer, sizeof buffer);
        if (!r.ok()) break;
        answer.append(buffer, r.bytes);
    }
    return answer;
}

std::string element(const std::string& xml, const std::string& name) {
    const std::string open = "<" + name + ">";
    const std::size_t start = xml.find(open);
    if (start == std::string::npos) return {};
    const std::size_t end = xml.find("</" + name + ">", start);
    if (end == std::string::npos) return {};
    // Element text is XML-escaped; these five are all a SOAP answer uses.
    std::string text = xml.substr(start + open.size(), end - start - open.size());
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        for (const auto& [entity, c] :
             {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'},
              std::pair{"&quot;", '"'}, std::pair{"&apos;", '\''}}) {
            if (text.compare(i, std::strlen(entity), entity) == 0) {
                out += c;
                i += std::strlen(entity) - 1;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i];
    }
    return out;
}

// The end of a long log, enough to see what went wrong last.
std::string tail(const std::string& log, std::size_t n = 3000) {
    return log.size() <= n ? log : "..." + log.substr(log.size() - n);
}

// Everything both sides need, set up once for the suite and torn down after it (also when a
// test fails). Members are destroyed in reverse order: the window first, the namespaces last.
struct Stage {
    std::string unavailable;  // why the suite cannot run here
    std::string error;        // why setting up failed
    std::unique_ptr<netns::NamespacePair> pair;
    peers::Gmediarender renderer;
    std::unique_ptr<fake::WhisperplayReceiver> receiver;
    std::unique_ptr<fake::StaticHttpServer> web;  // the video for typed URLs and list rows
    std::string mediaDir;
    std::string video;       // 60 s, served by the tv side's web server
    std::string localVideo;  // 45 s, the local file the program serves
    desktop::VirtualScreen screen;
    desktop::PrivatePrefix prefix;
    netns::Process program;
    desktop::WindowDriver driver;

    ~Stage() {
        driver.stop();
        prefix.remove();  // ends the program and every Wine process of the copy
        program.stop();
        screen.stop();
        if (receiver) pair->inTv([&] { receiver.reset(); });
        if (web) pair->inTv([&] { web.reset(); });
        renderer.stop();
        if (!mediaDir.empty())
            netns::runCommand({"rm", "-rf", "--one-file-system", mediaDir}, nullptr, 30000);
        if (pair) pair->destroy();
    }

    std::string rendererLine() const {
        return pair->tvAddressText() + ":" + std::to_string(kRendererPort);
    }
    std::string receiverLine() const {
        return pair->tvAddressText() + ":" + std::to_string(receiver->port());
    }
    // A URL of the video on the tv side's web server.
    std::string webUrl(const std::string& target) const {
        return "http://" + pair->tvAddressText() + ":" + std::to_string(web->port()) + target;
    }
    // The local file as the program opens it, and as a TV fetches it from the program.
    std::string localWindowsPath() const { return "Z:" + slashes(mediaDir) + "\\" + kLocalName; }
    // The token is not known in advance: kTokenMark stands for it (see fitsUrl).
    std::string localUrl() const {
        return localServer() + "/" + kTokenMark + "/" + kLocalNameInUrl;
    }
    std::string localServer() const {
        return "http://" + pair->pcAddressText() + ":" + std::to_string(kMediaServerPort);
    }
    static std::string slashes(std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }
    net::Endpoint rendererEndpoint() const {
        return {pair->tvAddress(), static_cast<std::uint16_t>(kRendererPort)};
    }
    // TCP connections accepted in the pc namespace so far. The program's media server is the
    // only listener there, so this counts the connections it took.
    long connectionsAccepted() const {
        std::string snmp;
        if (pair->runInPc({"cat", "/proc/net/snmp"}, &snmp) != 0) return -1;
        // Two "Tcp:" lines: the field names, then the values.
        const std::size_t names = snmp.find("\nTcp:");
        const std::size_t values = snmp.find("\nTcp:", names + 1);
        if (names == std::string::npos || values == std::string::npos) return -1;
        std::istringstream nameLine(snmp.substr(names + 1, snmp.find('\n', names + 1) - names));
        std::istringstream valueLine(snmp.substr(values + 1));
        std::string name, value;
        while (nameLine >> name && valueLine >> value)
            if (name == "PassiveOpens") return std::atol(value.c_str());
        return -1;
    }
    // A SOAP request to the renderer from the pc side.
    std::string askRenderer(const std::string& action, const std::string& arguments = "",
                            bool sound = false) {
        std::string body;
        pair->inPc([&] { body = ::askRenderer(rendererEndpoint(), action, arguments, sound); });
        return body;
    }

    // Ends the window as a user does (its close box) and starts the program again in the same
    // prefix, so it finds what the first run kept.
    bool restartProgram(std::string* why) {
        const auto before = driver.call({"window", "1000"}, 5000);
        driver.call({"close"}, 5000);
        for (int i = 0; i < 150 && program.running(); ++i)
            std::this_thread::sleep_for(milliseconds(100));
        if (program.running()) {
            *why = "the program did not end after its window was closed\n" + program.log();
            return false;
        }
        const std::string exe = winBuildDir() + "/src/Korvanstelle.exe";
        program = netns::Process::start(
            desktop::wineCommand(pair->pcName(), screen.display(), prefix.path(), exe));
        const auto found = driver.call({"window", "60000"}, 70000);
        if (!found.ok) *why = "the window did not show again: " + found.raw + "\n" + program.log();
        else if (found.fields == before.fields) *why = "the same program answered: " + found.raw;
        return found.ok && found.fields != before.fields;
    }

    // Every datagram to or from a multicast group dropped on both sides, as on a guest Wi-Fi or
    // an access point that isolates its clients; unicast passes.
    bool cutMulticast(std::string* why) {
        for (bool pcSide : {true, false}) {
            const std::vector<std::string> argv = {
                "nft",
                "add table ip cut; "
                "add chain ip cut in { type filter hook input priority 0; }; "
                "add chain ip cut out { type filter hook output priority 0; }; "
                "add rule ip cut in ip daddr 224.0.0.0/4 drop; "
                "add rule ip cut out ip daddr 224.0.0.0/4 drop"};
            std::string out;
            if ((pcSide ? pair->runInPc(argv, &out) : pair->runInTv(argv, &out)) != 0) {
                *why = "cannot cut multicast: " + out;
                return false;
            }
        }
        return true;
    }

    void setUp(bool withoutMulticast = false) {
        unavailable = netns::unavailableReason();
        if (!unavailable.empty()) return;
        const std::string exe = winBuildDir() + "/src/Korvanstelle.exe";
        const std::string driverExe = winBuildDir() + "/tests/korv_e2e_driver.exe";
        for (const auto& f : {exe, driverExe}) {
            if (!isFile(f)) {
                unavailable = f +
                              " is missing: build the Windows programs first (scripts/test "
                              "does, and sets KORV_WIN_BUILD)";
                return;
            }
        }
        for (const char* tool : {"/usr/bin/wine", "/usr/bin/Xvfb", "/usr/bin/ffmpeg",
                                 "/usr/bin/gmediarender", "/usr/bin/xwd", "/usr/bin/convert",
                                 "/usr/sbin/nft"}) {
            if (access(tool, X_OK) != 0) {
                unavailable = std::string(tool) + " is not installed (scripts/setup installs it)";
                return;
            }
        }
        removeStalePrefixes();

        pair = std::make_unique<netns::NamespacePair>("e2e");
        if (!pair->valid()) return fail("namespace pair: " + pair->error());
        // The PC also has a VPN-like adapter, listed before its LAN adapter, whose address the
        // TV cannot reach: a local-file URL must carry the address on the route to the TV.
        for (const std::vector<std::string>& step :
             {std::vector<std::string>{"ip", "link", "add", "kvpn0", "type", "veth", "peer", "name",
                                       "kvpn1"},
              {"ip", "addr", "add", std::string(kVpnAddress) + "/24", "dev", "kvpn0"},
              {"ip", "link", "set", "kvpn1", "up"},
              {"ip", "link", "set", "kvpn0", "up"}}) {
            std::string out;
            if (pair->runInPc(step, &out) != 0) return fail("VPN-like adapter: " + out);
        }
        if (withoutMulticast) {
            std::string why;
            if (!cutMulticast(&why)) return fail(why);
        }

        // A real video, a minute long so that a renderer playing at its own pace is still
        // playing when asked.
        mediaDir = "/tmp/korv-e2e-media-" + std::to_string(getpid());
        std::string out;
        // clang-format off
        const std::vector<std::string> encode = {
            "ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
            "-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "60",
            "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "30k",
            "-g", "100", mediaDir + "/clip.webm"};
        // clang-format on
        if (netns::runCommand({"mkdir", "-p", mediaDir}) != 0 ||
            netns::runCommand(encode, &out, 120000) != 0)
            return fail("ffmpeg could not make the video: " + out);
        video = readFile(mediaDir + "/clip.webm");
        if (video.size() < 10000) return fail("the video is too small");
        // The local file is shorter, so the renderer's idea of the length tells which one
        // it read.
        if (netns::runCommand(
                {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i",
                 mediaDir + "/clip.webm", "-c", "copy", "-t", "45", mediaDir + "/" + kLocalName},
                &out, 60000) != 0)
            return fail("ffmpeg could not cut the local video: " + out);
        localVideo = readFile(mediaDir + "/" + kLocalName);
        if (localVideo.size() < 10000) return fail("the local video is too small");
        pair->inTv([&] {
            web = std::make_unique<fake::StaticHttpServer>(pair->tvAddress(), "/clip.webm", video,
                                                           "video/webm");
        });
        if (!web || !web->listening()) return fail("the web server on the tv side did not start");

        peers::GmediarenderOptions options;
        options.friendlyName = kRendererName;
        options.port = kRendererPort;
        options.realTime = true;
        if (!renderer.start(*pair, options)) return fail(renderer.error());
        // Its HTTP port opens before its services are registered; wait until it answers.
        bool answers = false;
        for (int i = 0; i < 75 && !answers; ++i) {
            answers = !element(askRenderer("GetTransportInfo"), "CurrentTransportState").empty();
            if (!answers) std::this_thread::sleep_for(milliseconds(200));
        }
        if (!answers)
            return fail("the renderer never answered GetTransportInfo\n" + renderer.log());

        pair->inTv([&] {
            receiver =
                std::make_unique<fake::WhisperplayReceiver>(pair->tvAddress(), kReceiverName);
        });
        if (!receiver || !receiver->valid())
            return fail("fake receiver: " + (receiver ? receiver->error() : std::string("none")));

        if (!screen.start()) return fail(screen.error());
        if (!prefix.create(desktop::defaultPrefix())) return fail(prefix.error());
        program = netns::Process::start(
            desktop::wineCommand(pair->pcName(), screen.display(), prefix.path(), exe));
        if (!driver.start(
                desktop::wineCommand(pair->pcName(), screen.display(), prefix.path(), driverExe)))
            return fail("the driver did not start");
        const auto found = driver.call({"window", "60000"}, 70000);
        if (!found.ok)
            return fail("the window did not show: " + found.raw + "\nprogram: " + program.log() +
                        "\ndriver: " + driver.errorLog());
    }

    void fail(const std::string& why) { error = why.empty() ? "set-up failed" : why; }

    // The stacks of the program's threads (Wine's debugger), for a window that stopped
    // answering; the whole output is kept in build/e2e-threads.txt.
    std::string programThreads() {
        std::string out;
        netns::runCommand({"env", "WINEPREFIX=" + prefix.path(), "WINEDEBUG=-all", "winedbg",
                           "--command", "bt all"},
                          &out, 60000);
        std::ofstream(std::string(KORV_SCREENSHOT_DIR) + "/e2e-threads.txt") << out;
        std::string mine;
        bool inProgram = false;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Backtracing for thread", 0) == 0)
                inProgram = line.find("Korvanstelle") != std::string::npos;
            if (inProgram) mine += line + "\n";
        }
        return mine.empty() ? out : mine;
    }

    void screenshot(const std::string& name) {
        const std::string path = std::string(KORV_SCREENSHOT_DIR) + "/e2e-" + name + ".png";
        if (!screen.screenshot(path)) ADD_FAILURE() << "screenshot " << path << " failed";
    }
};

Stage* stage = nullptr;

class CastingFromTheRealWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        stage = new Stage;
        stage->setUp();
    }
    static void TearDownTestSuite() {
        delete stage;
        stage = nullptr;
    }

    void SetUp() override {
        if (!stage->unavailable.empty()) {
            if (netns::runningInCi())
                FAIL() << "end-to-end test cannot run: " << stage->unavailable;
            GTEST_SKIP() << "end-to-end test skipped: " << stage->unavailable;
        }
        ASSERT_TRUE(stage->error.empty()) << stage->error;
    }

    desktop::WindowDriver& driver() { return stage->driver; }

    desktop::WindowDriver::Answer call(const std::vector<std::string>& command,
                                       int timeoutMs = 20000) {
        auto answer = driver().call(command, timeoutMs);
        if (answer.raw.rfind("(no answer", 0) == 0) {
            // What the program's threads are doing now, then the driver's own late answer.
            const std::string threads = stage->programThreads();
            std::string late = "(none within 20 s)";
            driver().readLateAnswer(&late, 20000);
            ADD_FAILURE() << answer.raw << "\nlate answer: " << late
                          << "\ndriver: " << driver().errorLog()
                          << "\nprogram and wineserver: " << stage->program.log()
                          << "\nprogram threads:\n" << threads;
        }
        return answer;
    }

    // Visible, enabled, text of a control.
    struct ControlState {
        bool visible = false;
        bool enabled = false;
        std::string text;
    };
    ControlState state(int id) {
        const auto a = call({"state", std::to_string(id)});
        if (!a.ok || a.fields.size() < 3) return {};
        return {a.fields[0] == "1", a.fields[1] == "1", a.fields[2]};
    }

    // The address parts of the device lines: a line gets its device's name once described.
    std::vector<std::string> deviceLines() {
        const auto a = call({"devices"});
        if (!a.ok || a.fields.size() < 2) return {};
        std::vector<std::string> lines;
        for (auto it = a.fields.begin() + 2; it != a.fields.end(); ++it)
            lines.push_back(it->substr(0, it->find("  ")));
        return lines;
    }

    // Selects the device-list line with this text; false when it is not listed.
    bool selectDevice(const std::string& line) {
        const auto lines = deviceLines();
        const auto it = std::find(lines.begin(), lines.end(), line);
        if (it == lines.end()) return false;
        return call({"select-device", std::to_string(it - lines.begin())}).ok;
    }

    // Runs Search when the two devices are not both listed yet (a test run on its own).
    void ensureListed() {
        const auto lines = deviceLines();
        if (std::count(lines.begin(), lines.end(), stage->rendererLine()) &&
            std::count(lines.begin(), lines.end(), stage->receiverLine()))
            return;
        ASSERT_TRUE(call({"click", std::to_string(kSearch)}).ok);
        for (int i = 0; i < 60; ++i) {
            std::this_thread::sleep_for(milliseconds(200));
            const auto now = deviceLines();
            if (std::count(now.begin(), now.end(), stage->rendererLine()) &&
                std::count(now.begin(), now.end(), stage->receiverLine()))
                return;
        }
        FAIL() << "Search did not list both devices";
    }

    void showPage(int tab) { ASSERT_TRUE(call({"tab", std::to_string(tab), "5000"}).ok); }

    // Presses Push and expects one message box with this caption and text, which is closed.
    void pushExpectingBox(const std::string& text) {
        ASSERT_TRUE(call({"click", std::to_string(kPush)}).ok);
        const auto box = call({"box", "10000"}, 15000);
        ASSERT_TRUE(box.ok) << box.raw;
        ASSERT_EQ(box.fields.size(), 2u);
        EXPECT_EQ(box.fields[0], "ERROR");
        EXPECT_EQ(box.fields[1], text);
        // Exactly one: no second box follows the first.
        EXPECT_TRUE(call({"no-box", "300"}).ok);
    }

    // Presses Push, waits until the push has ended (Push is given back), and expects no
    // message box: a push that works tells the user nothing in a box.
    void pushQuietly() {
        const auto pushed = call({"click", std::to_string(kPush)});
        ASSERT_TRUE(pushed.ok) << pushed.raw;
        bool back = false;
        for (int i = 0; i < 200 && !back; ++i) {
            back = state(kPush).enabled;
            if (!back) std::this_thread::sleep_for(milliseconds(200));
        }
        ASSERT_TRUE(back) << "Push was not given back within 40 s";
        const auto box = call({"no-box", "500"});
        EXPECT_TRUE(box.ok) << "the push showed a message box: " << box.raw;
    }

    // Waits until the renderer plays url: it has taken the URL, found the media's length
    // (so it read the media) and its position moves. False, with what it said, when that does
    // not happen within the bound. PLAYING alone proves nothing: the renderer reports it even
    // when it cannot reach the URL.
    ::testing::AssertionResult rendererPlays(const std::string& url, const std::string& length) {
        std::string uri, state, duration, position;
        const auto deadline = Clock::now() + std::chrono::seconds(25);
        while (Clock::now() < deadline) {
            uri = element(stage->askRenderer("GetMediaInfo"), "CurrentURI");
            state = element(stage->askRenderer("GetTransportInfo"), "CurrentTransportState");
            const std::string info = stage->askRenderer("GetPositionInfo");
            duration = element(info, "TrackDuration");
            position = element(info, "RelTime");
            if (fitsUrl(uri, url) && state == "PLAYING" && duration == length &&
                !position.empty() && position != "0:00:00")
                return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(milliseconds(250));
        }
        return ::testing::AssertionFailure()
               << "renderer: state " << state << ", URI " << uri << " (wanted " << url
               << "), length " << duration << " (wanted " << length << "), at " << position << "\n"
               << tail(stage->renderer.log());
    }

    // The first request the tv side's web server saw for target, as "GET target".
    bool webServerGot(const std::string& target) {
        for (int i = 0; i < 40; ++i) {
            for (const auto& head : stage->web->requests())
                if (head.rfind("GET " + target + " HTTP/1.1\r\n", 0) == 0) return true;
            std::this_thread::sleep_for(milliseconds(250));
        }
        return false;
    }

    // Fills the address list page: a row of our own at index 2 and a built-in row at 5 both
    // selected; the lowest selected row is the one pushed.
    void selectOwnRow(const std::string& url) {
        showPage(1);
        const auto rows = call({"rows"});
        ASSERT_TRUE(rows.ok) << rows.raw;
        // Fields: count, selection, then name and URL of each row; row 2's URL is field 7.
        if (rows.fields.size() <= 7 || rows.fields[7] != url) {
            ASSERT_TRUE(call({"insert-row", "2", "E2E 频道", url}).ok);
        }
        ASSERT_TRUE(call({"select-rows", "2", "5"}).ok);
    }

    void typeAddress(const std::string& url) {
        showPage(0);
        // Clear: back to typed mode when a local file was chosen before.
        ASSERT_TRUE(call({"click", "110"}).ok);
        ASSERT_TRUE(call({"set-address", url}).ok);
        const ControlState edit = state(kAddressEdit);
        ASSERT_TRUE(edit.enabled);
        ASSERT_EQ(edit.text, url);
    }

    // The window thread's answer to a message, timed inside Wine; the longest one is kept.
    void sampleRoundTrip() {
        const auto a = driver().call({"ping"}, 10000);
        const long ms = a.ok && !a.fields.empty() ? std::atol(a.fields[0].c_str()) : 100000;
        longestRoundTripMs = std::max(longestRoundTripMs, ms);
        ++roundTrips;
    }
    long longestRoundTripMs = 0;
    int roundTrips = 0;

    // Waits (sampling the window's round trips meanwhile) at most ms for done().
    bool waitSampling(const std::function<bool()>& done, int ms) {
        const auto deadline = Clock::now() + milliseconds(ms);
        while (Clock::now() < deadline) {
            if (done()) return true;
            sampleRoundTrip();
            std::this_thread::sleep_for(milliseconds(150));
        }
        return done();
    }

    // The whole device-list lines, names and marks included.
    std::vector<std::string> wholeDeviceLines() {
        const auto a = call({"devices"});
        if (!a.ok || a.fields.size() < 2) return {};
        return {a.fields.begin() + 2, a.fields.end()};
    }
    std::string lineOf(const std::string& address) {
        for (const auto& line : wholeDeviceLines())
            if (line.rfind(address + "  ", 0) == 0 || line == address) return line;
        return {};
    }

    void chooseLocalFile() {
        showPage(0);
        const auto chosen = call({"open-file", stage->localWindowsPath(), "20000"}, 30000);
        ASSERT_TRUE(chosen.ok) << chosen.raw;
        const ControlState edit = state(kAddressEdit);
        EXPECT_FALSE(edit.enabled) << "local-file mode disables the edit";
        ASSERT_EQ(edit.text, stage->localWindowsPath());
    }
};

// Before any Search: the empty list is reported first, even on the list page with no row.
TEST_F(CastingFromTheRealWindow, AnEmptyDeviceListIsReportedFirst) {
    ASSERT_TRUE(deviceLines().empty()) << "runs before Search";
    showPage(1);
    ASSERT_TRUE(call({"select-rows"}).ok);
    pushExpectingBox("列表为空");
    showPage(0);
    pushExpectingBox("列表为空");
}

TEST_F(CastingFromTheRealWindow, SearchListsTheRendererAndTheReceiverOnceAndComesBack) {
    ASSERT_TRUE(state(kSearch).enabled);
    const auto clicked = Clock::now();
    ASSERT_TRUE(call({"click", std::to_string(kSearch)}).ok);

    // Search is off while the search worker runs, and back after its 5 s.
    bool sawDisabled = false;
    bool back = false;
    while (Clock::now() - clicked < std::chrono::seconds(12)) {
        const bool enabled = state(kSearch).enabled;
        sawDisabled = sawDisabled || !enabled;
        if (sawDisabled && enabled) {
            back = true;
            break;
        }
        std::this_thread::sleep_for(milliseconds(100));
    }
    const auto backAfter = Clock::now() - clicked;
    EXPECT_TRUE(sawDisabled) << "Search stayed enabled";
    ASSERT_TRUE(back) << "Search did not come back";
    EXPECT_GE(backAfter, milliseconds(4800));
    EXPECT_LE(backAfter, milliseconds(8000));

    // Both arrive within the search windows, and announcements that keep coming while the
    // listener runs (its 10 s) add no second line.
    const std::vector<std::string> expected = [] {
        std::vector<std::string> v = {stage->rendererLine(), stage->receiverLine()};
        std::sort(v.begin(), v.end());
        return v;
    }();
    std::vector<std::string> lines;
    while (Clock::now() - clicked < std::chrono::seconds(11)) {
        lines = deviceLines();
        std::sort(lines.begin(), lines.end());
        if (lines.size() > expected.size()) break;
        std::this_thread::sleep_for(milliseconds(250));
    }
    EXPECT_EQ(lines, expected) << "renderer log:\n" << tail(stage->renderer.log());
    EXPECT_GT(stage->receiver->questionsAnswered(), 0);

    // Selecting a line shows the device's own name in the label (UTF-16, so the Chinese
    // stays whole).
    ASSERT_TRUE(selectDevice(stage->rendererLine()));
    std::string label;
    for (int i = 0; i < 50 && label != kRendererName; ++i) {
        label = state(kDeviceLabel).text;
        if (label != kRendererName) std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_EQ(label, kRendererName);
    stage->screenshot("renderer-selected");

    ASSERT_TRUE(selectDevice(stage->receiverLine()));
    for (int i = 0; i < 50 && label != kReceiverName; ++i) {
        label = state(kDeviceLabel).text;
        if (label != kReceiverName) std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_EQ(label, kReceiverName);
}

// Devices listed: no selection, then a selection with the list page and no row.
TEST_F(CastingFromTheRealWindow, NoTargetThenNoAddressAreReported) {
    ensureListed();
    ASSERT_TRUE(call({"select-device", "-1"}).ok);
    showPage(1);
    ASSERT_TRUE(call({"select-rows"}).ok);
    pushExpectingBox("没有选定目标");
    ASSERT_TRUE(selectDevice(stage->rendererLine()));
    pushExpectingBox("没有选定地址");
    showPage(0);
}

TEST_F(CastingFromTheRealWindow, TypedUrlChannelRowAndLocalFilePlayOnTheRenderer) {
    ensureListed();
    ASSERT_TRUE(selectDevice(stage->rendererLine()));

    // Typed: the & must reach the web server as a plain & (XML-escaped only on the way).
    const std::string typedTarget = "/clip.webm?from=typed&to=renderer";
    typeAddress(stage->webUrl(typedTarget));
    pushQuietly();
    EXPECT_TRUE(rendererPlays(stage->webUrl(typedTarget), "0:01:00"));
    EXPECT_TRUE(webServerGot(typedTarget));

    const std::string rowTarget = "/clip.webm?from=row";
    selectOwnRow(stage->webUrl(rowTarget));
    stage->screenshot("list-row-selected");
    pushQuietly();
    EXPECT_TRUE(rendererPlays(stage->webUrl(rowTarget), "0:01:00"));
    EXPECT_TRUE(webServerGot(rowTarget));

    // The local file: served by the program itself, from the address on the route to the TV,
    // its name percent-encoded.
    chooseLocalFile();
    const long opensBefore = stage->connectionsAccepted();
    pushQuietly();
    EXPECT_TRUE(rendererPlays(stage->localUrl(), "0:00:45"));
    EXPECT_GT(stage->connectionsAccepted(), opensBefore) << "the renderer never connected";
    stage->screenshot("local-file-playing");

    // The program's server answers a range request from the TV side with the file's bytes,
    // under the URL the renderer was handed; the file's name without that URL's token gets
    // the 404 of a server with no file.
    const std::string handed = element(stage->askRenderer("GetMediaInfo"), "CurrentURI");
    ASSERT_TRUE(fitsUrl(handed, stage->localUrl())) << handed;
    const std::string path = handed.substr(stage->localServer().size());
    std::string answer, guessed;
    stage->pair->inTv([&] {
        answer = rangedGet({stage->pair->pcAddress(), kMediaServerPort}, path, "1000-1999");
        guessed = rangedGet({stage->pair->pcAddress(), kMediaServerPort},
                            std::string("/") + kLocalNameInUrl, "1000-1999");
    });
    EXPECT_EQ(guessed, "HTTP/1.1 404 Not Found\r\n\r\n");
    ASSERT_EQ(answer.rfind("HTTP/1.1 206", 0), 0u) << answer.substr(0, 200);
    const std::size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_NE(
        answer.find("Content-Range: bytes 1000-1999/" + std::to_string(stage->localVideo.size())),
        std::string::npos)
        << answer.substr(0, body);
    EXPECT_EQ(answer.substr(body + 4), stage->localVideo.substr(1000, 1000));

    // A seek: the renderer fetches the rest of the file from further on, which over HTTP is a
    // range request on a new connection, and plays on from there.
    const long opensBeforeSeek = stage->connectionsAccepted();
    EXPECT_FALSE(
        stage->askRenderer("Seek", "<Unit>REL_TIME</Unit><Target>0:00:30</Target>").empty());
    std::string position, playing;
    for (int i = 0; i < 40; ++i) {
        position = element(stage->askRenderer("GetPositionInfo"), "RelTime");
        playing = element(stage->askRenderer("GetTransportInfo"), "CurrentTransportState");
        if (position > "0:00:30" && position < "0:00:45" && playing == "PLAYING") break;
        std::this_thread::sleep_for(milliseconds(250));
    }
    EXPECT_GT(position, "0:00:30");
    EXPECT_LT(position, "0:00:45");
    EXPECT_EQ(playing, "PLAYING");
    EXPECT_GT(stage->connectionsAccepted(), opensBeforeSeek) << "the seek fetched nothing";
}

// The playback page drives the real renderer through the real window: each control changes
// what the renderer itself reports, the page and the status line follow it.
TEST_F(CastingFromTheRealWindow, ThePlaybackPagePausesSeeksSetsTheVolumeAndStopsTheRenderer) {
    ensureListed();
    ASSERT_TRUE(selectDevice(stage->rendererLine()));
    chooseLocalFile();
    pushQuietly();
    ASSERT_TRUE(rendererPlays(stage->localUrl(), "0:00:45"));
    showPage(2);

    const auto until = [&](const std::function<bool()>& done, const char* what) {
        for (int i = 0; i < 50; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(milliseconds(200));
        }
        ADD_FAILURE() << "within 10 s: " << what;
        return false;
    };
    const auto rendererState = [&] {
        return element(stage->askRenderer("GetTransportInfo"), "CurrentTransportState");
    };
    const std::string status = "正在播放：" + std::string(kLocalName);
    EXPECT_TRUE(until([&] { return state(kStatusLine).text == status; }, "status: playing"))
        << state(kStatusLine).text;
    EXPECT_TRUE(until([&] { return state(kPlayPause).enabled && state(kPlayPause).text == "暂停"; },
                      "the page shows the renderer playing"));
    EXPECT_EQ(state(kPlaybackDevice).text, kRendererName);
    EXPECT_EQ(state(kTransportState).text, "正在播放");

    // The position label moves while the video plays.
    const std::string firstPosition = state(kPosition).text;
    EXPECT_TRUE(until([&] { return state(kPosition).text != firstPosition; },
                      "the position label moves"))
        << firstPosition;
    EXPECT_NE(firstPosition.find(" / 0:00:45"), std::string::npos) << firstPosition;

    ASSERT_TRUE(call({"click", std::to_string(kPlayPause)}).ok);
    EXPECT_TRUE(until([&] { return rendererState() == "PAUSED_PLAYBACK"; }, "renderer paused"));
    EXPECT_TRUE(until([&] { return state(kPlayPause).text == "播放"; }, "the button reads 播放"));
    EXPECT_TRUE(until([&] { return state(kStatusLine).text == "已暂停：" + std::string(kLocalName); },
                      "status: paused"));

    ASSERT_TRUE(call({"click", std::to_string(kPlayPause)}).ok);
    EXPECT_TRUE(until([&] { return rendererState() == "PLAYING"; }, "renderer plays again"));
    EXPECT_TRUE(until([&] { return state(kPlayPause).text == "暂停"; }, "the button reads 暂停"));

    const auto slider = call({"slider", std::to_string(kSeek)});
    ASSERT_TRUE(slider.ok && slider.fields.size() == 2) << slider.raw;
    EXPECT_EQ(slider.fields[1], "45") << "the seek slider spans the video's seconds";
    ASSERT_TRUE(call({"slide", std::to_string(kSeek), "30"}).ok);
    std::string position;
    EXPECT_TRUE(until(
        [&] {
            position = element(stage->askRenderer("GetPositionInfo"), "RelTime");
            return position >= "0:00:30" && position < "0:00:45";
        },
        "the renderer is past 0:00:30"))
        << position;

    ASSERT_TRUE(call({"slide", std::to_string(kVolume), "30"}).ok);
    EXPECT_TRUE(until(
        [&] {
            return element(stage->askRenderer("GetVolume", "<Channel>Master</Channel>", true),
                           "CurrentVolume") == "30";
        },
        "GetVolume says 30"));
    ASSERT_TRUE(call({"press", std::to_string(kMute)}).ok);
    EXPECT_TRUE(until(
        [&] {
            return element(stage->askRenderer("GetMute", "<Channel>Master</Channel>", true),
                           "CurrentMute") == "1";
        },
        "GetMute says 1"));
    stage->screenshot("playback-page");

    ASSERT_TRUE(call({"click", std::to_string(kStop)}).ok);
    EXPECT_TRUE(until([&] { return rendererState() == "STOPPED"; }, "renderer stopped"));
    EXPECT_TRUE(until([&] { return state(kTransportState).text == "已停止"; }, "page: stopped"));
    EXPECT_TRUE(until([&] { return state(kStatusLine).text == "已停止：" + std::string(kLocalName); },
                      "status: stopped"));
    EXPECT_TRUE(call({"no-box", "300"}).ok) << "the page tells on the status line, not in boxes";

    // Unmuted again for the tests after this one.
    call({"press", std::to_string(kMute)});
    showPage(0);
}

// The command line for Windows, korv.exe, under Wine beside the window, in the same network:
// it finds both devices by a search, plays a URL on the renderer by its name, and pauses,
// asks and stops it, as the renderer itself confirms.
TEST_F(CastingFromTheRealWindow, KorvExeUnderWineFindsPlaysAndControlsTheRenderer) {
    const std::string korvExe = winBuildDir() + "/src/korv.exe";
    ASSERT_TRUE(isFile(korvExe)) << korvExe << " is missing";
    const auto korv = [&](std::vector<std::string> args, std::string* out) {
        std::vector<std::string> argv = desktop::wineCommand(
            stage->pair->pcName(), stage->screen.display(), stage->prefix.path(), korvExe);
        argv.insert(argv.end(), args.begin(), args.end());
        return netns::runCommand(argv, out, 60000);
    };

    std::string out;
    ASSERT_EQ(korv({"list", "--json", "--wait", "3"}, &out), 0) << out;
    const std::string renderer = "{\"kind\":\"renderer\",\"name\":\"" + std::string(kRendererName) +
                                 "\",\"address\":\"" + stage->rendererLine() + "\"";
    const std::string receiver = "{\"kind\":\"receiver\",\"name\":\"\\u5367\\u5ba4 Stick\","
                                 "\"address\":\"" + stage->receiverLine() + "\"";
    EXPECT_NE(out.find(renderer), std::string::npos) << out;
    EXPECT_NE(out.find(receiver), std::string::npos) << out;

    const std::string target = "/clip.webm?from=korv";
    ASSERT_EQ(korv({"play", "wohnzimmer", stage->webUrl(target), "--wait", "3"}, &out), 0) << out;
    EXPECT_TRUE(rendererPlays(stage->webUrl(target), "0:01:00"));
    ASSERT_EQ(korv({"pause", stage->rendererLine(), "--wait", "3"}, &out), 0) << out;
    EXPECT_EQ(element(stage->askRenderer("GetTransportInfo"), "CurrentTransportState"),
              "PAUSED_PLAYBACK");
    ASSERT_EQ(korv({"status", stage->rendererLine(), "--json", "--wait", "3"}, &out), 0) << out;
    EXPECT_NE(out.find("\"state\":\"PAUSED_PLAYBACK\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"duration\":60"), std::string::npos) << out;
    ASSERT_EQ(korv({"stop", stage->rendererLine(), "--wait", "3"}, &out), 0) << out;
    EXPECT_EQ(element(stage->askRenderer("GetTransportInfo"), "CurrentTransportState"), "STOPPED");
    // A receiver cannot be paused: refused, with the reason.
    EXPECT_EQ(korv({"pause", "Stick", "--wait", "3"}, &out), 3) << out;
}

// A path pasted over the chosen file that the server could not hold whole: refused with a
// message, and the renderer hears nothing (no cut path, no URL of another file).
TEST_F(CastingFromTheRealWindow, ALocalPathTooLongIsRefusedNotCut) {
    ensureListed();
    ASSERT_TRUE(selectDevice(stage->rendererLine()));
    chooseLocalFile();
    const std::string before = element(stage->askRenderer("GetMediaInfo"), "CurrentURI");
    const std::string longPath = "Z:\\tmp\\" + std::string(600, 'a') + ".webm";
    ASSERT_TRUE(call({"set-address", longPath}).ok);
    EXPECT_FALSE(state(kAddressEdit).enabled) << "still local-file mode";
    pushExpectingBox("本地文件路径过长");
    EXPECT_EQ(element(stage->askRenderer("GetMediaInfo"), "CurrentURI"), before);
}

TEST_F(CastingFromTheRealWindow, TheSameThreeReachTheReceiverAsExactWhisperlinkBytes) {
    ensureListed();
    ASSERT_TRUE(selectDevice(stage->receiverLine()));
    const std::size_t before = stage->receiver->pushes().size();
    std::vector<std::string> urls;

    urls.push_back(stage->webUrl("/clip.webm?from=typed&to=receiver"));
    typeAddress(urls.back());
    pushQuietly();
    EXPECT_TRUE(stage->receiver->waitForPushes(before + 1, 15000));

    urls.push_back(stage->webUrl("/clip.webm?from=row"));
    selectOwnRow(urls.back());
    pushQuietly();
    EXPECT_TRUE(stage->receiver->waitForPushes(before + 2, 15000));

    urls.push_back(stage->localUrl());
    chooseLocalFile();
    pushQuietly();
    EXPECT_TRUE(stage->receiver->waitForPushes(before + 3, 15000));

    const auto pushes = stage->receiver->pushes();
    ASSERT_EQ(pushes.size(), before + 3);
    EXPECT_EQ(stage->receiver->brokenConnections(), 0);
    // The local file's token, as the receiver got it; the frame must be that URL's exactly.
    const std::size_t at = pushes[before + 2].find(stage->localServer() + "/");
    ASSERT_NE(at, std::string::npos) << pushes[before + 2];
    const std::size_t sent = urls[2].size() - std::strlen(kTokenMark) + server::kFileTokenLength;
    std::string token;
    ASSERT_TRUE(fitsUrl(pushes[before + 2].substr(at, sent), urls[2], &token))
        << pushes[before + 2];
    urls[2].replace(urls[2].find(kTokenMark), std::strlen(kTokenMark), token);
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const std::string expected = std::string(WHISPERLINK_HEAD) + buildWhisperlinkFrame(urls[i]);
        EXPECT_EQ(pushes[before + i], expected) << "push " << i << " of " << urls[i];
    }
    stage->screenshot("receiver-pushed");

    // The receiver takes a URL and nothing more: its playback page says so, every control off.
    EXPECT_EQ(state(kStatusLine).text, "已推送到 " + std::string(kReceiverName));
    showPage(2);
    EXPECT_EQ(state(kPlaybackDevice).text, std::string(kReceiverName) + "  此设备无法在这里控制");
    for (int id : {kPlayPause, kStop, kSeek, kVolume, kMute})
        EXPECT_FALSE(state(id).enabled) << id;
    showPage(0);
}


// A channel name as the relay's path carries it: UTF-8, percent-encoded.
std::string percentEncoded(const std::string& name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Live channels from the list, on a renderer whose protocol list names no HLS type, with the
// relay choice left on 自动: the window relays each as one MPEG-TS stream that the real renderer
// plays, and 下一频道 / 上一频道 / Page Down move between the channels as a remote does.
TEST_F(CastingFromTheRealWindow, LiveChannelsAreRelayedAndZappedLikeARemote) {
    clients::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    // Long enough that both channels keep sliding for the whole test: a channel that stops
    // updating is ended by the relay.
    const origin::Made made = origin::makeHls(dir, "live", 150, false);
    ASSERT_TRUE(made.ok) << made.error;
    std::unique_ptr<origin::HlsOrigin> channels;
    // On the pc side's loopback: only the program can reach the origin, never the renderer.
    stage->pair->inPc([&] { channels = std::make_unique<origin::HlsOrigin>(); });
    ASSERT_TRUE(channels && channels->port() != 0);
    origin::serveLive(*channels, "/one/live.m3u8", "/one/", made);
    origin::serveLive(*channels, "/two/live.m3u8", "/two/", made);
    const std::string names[2] = {"频道甲 live", "频道乙 live"};
    const std::string urls[2] = {channels->url("/one/live.m3u8"), channels->url("/two/live.m3u8")};
    const auto reloads = [&](const std::string& path) {
        std::size_t n = 0;
        for (const std::string& p : channels->requested()) n += p == path;
        return n;
    };

    ensureListed();
    ASSERT_TRUE(selectDevice(stage->rendererLine()));
    showPage(1);
    ASSERT_TRUE(call({"insert-row", "0", names[1], urls[1]}).ok);
    ASSERT_TRUE(call({"insert-row", "0", names[0], urls[0]}).ok);
    ASSERT_TRUE(call({"select-rows", "0"}).ok);
    EXPECT_EQ(state(kRelayMode).text, "自动") << "the relay choice starts on auto";

    // What the renderer plays now: its URI once it is a relayed stream of this channel, PLAYING
    // and moving. A fresh token each time, so the URI differs from the one before.
    const std::string relayPrefix = stage->localServer() + "/";
    const auto relayedAndPlaying = [&](int channel, const std::string& before, std::string* uri,
                                       int ms) {
        std::string state, position;
        const std::string tailWanted = "/" + percentEncoded(names[channel]) + ".ts";
        const bool ok = waitSampling(
            [&] {
                *uri = element(stage->askRenderer("GetMediaInfo"), "CurrentURI");
                state = element(stage->askRenderer("GetTransportInfo"), "CurrentTransportState");
                position = element(stage->askRenderer("GetPositionInfo"), "RelTime");
                return *uri != before && uri->rfind(relayPrefix, 0) == 0 &&
                       uri->size() > tailWanted.size() &&
                       uri->compare(uri->size() - tailWanted.size(), tailWanted.size(),
                                    tailWanted) == 0 &&
                       state == "PLAYING" && !position.empty() && position != "0:00:00";
            },
            ms);
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "channel " << names[channel] << ": URI " << *uri << ", state " << state
               << ", at " << position << "\nstatus line: " << this->state(kStatusLine).text
               << "\n" << tail(stage->renderer.log());
    };
    const auto seconds = [](const std::string& relTime) {
        int h = 0, m = 0, sec = 0;
        return std::sscanf(relTime.c_str(), "%d:%d:%d", &h, &m, &sec) == 3 ? h * 3600 + m * 60 + sec
                                                                           : -1;
    };
    const auto statusNames = [&](int channel) {
        return waitSampling(
            [&] { return state(kStatusLine).text.rfind("转播中：" + names[channel], 0) == 0; },
            10000);
    };

    pushQuietly();
    std::string first;
    ASSERT_TRUE(relayedAndPlaying(0, "", &first, 40000));
    EXPECT_TRUE(statusNames(0)) << state(kStatusLine).text;
    // Ten seconds of the channel, at about its own pace: the relay keeps the renderer fed.
    const int from = seconds(element(stage->askRenderer("GetPositionInfo"), "RelTime"));
    const auto t0 = Clock::now();
    int at = from;
    EXPECT_TRUE(waitSampling(
        [&] {
            at = seconds(element(stage->askRenderer("GetPositionInfo"), "RelTime"));
            return at >= from + 10 &&
                   element(stage->askRenderer("GetTransportInfo"), "CurrentTransportState") ==
                       "PLAYING";
        },
        30000))
        << "from " << from << " s to " << at << " s\n" << tail(stage->renderer.log());
    EXPECT_GE(Clock::now() - t0, std::chrono::seconds(8)) << "faster than the channel's own pace";
    EXPECT_GE(reloads("/one/live.m3u8"), 8u) << "the live playlist was not followed";
    stage->screenshot("relay-playing");

    // 下一频道: the next row, relayed the same way; the list's selection follows.
    showPage(2);
    const auto zapClicked = Clock::now();
    ASSERT_TRUE(call({"click", std::to_string(kNextChannel)}).ok);
    std::string second;
    ASSERT_TRUE(relayedAndPlaying(1, first, &second, 30000));
    std::printf("[ figures  ] zap to the next channel: the renderer plays it %lld ms after the click\n",
                static_cast<long long>(std::chrono::duration_cast<milliseconds>(Clock::now() - zapClicked).count()));
    EXPECT_TRUE(statusNames(1)) << state(kStatusLine).text;
    EXPECT_GT(reloads("/two/live.m3u8"), 0u);
    const auto rows = call({"rows"});
    ASSERT_TRUE(rows.ok && rows.fields.size() > 1) << rows.raw;
    EXPECT_EQ(rows.fields[1], "1") << "the selection moves to the channel zapped to";

    // 上一频道: back to the first, under a fresh token.
    ASSERT_TRUE(call({"click", std::to_string(kPreviousChannel)}).ok);
    std::string third;
    ASSERT_TRUE(relayedAndPlaying(0, second, &third, 30000));
    EXPECT_NE(third, first);
    EXPECT_TRUE(statusNames(0)) << state(kStatusLine).text;

    // Page Down, typed while another control has the focus, zaps as 下一频道 does.
    ASSERT_TRUE(call({"key", std::to_string(kNextChannel), std::to_string(kPageDownKey)}).ok);
    std::string fourth;
    ASSERT_TRUE(relayedAndPlaying(1, third, &fourth, 30000));

    // Stop: the renderer stops and the relay ends, so the origin is no longer read.
    ASSERT_TRUE(call({"click", std::to_string(kStop)}).ok);
    EXPECT_TRUE(waitSampling(
        [&] {
            return element(stage->askRenderer("GetTransportInfo"), "CurrentTransportState") ==
                   "STOPPED";
        },
        10000));
    std::size_t before = 0, after = 1;
    EXPECT_TRUE(waitSampling(
        [&] {
            before = reloads("/two/live.m3u8");
            std::this_thread::sleep_for(milliseconds(2500));
            after = reloads("/two/live.m3u8");
            return before == after;
        },
        15000))
        << "the origin was still read after Stop: " << before << " then " << after;

    std::printf("[ figures  ] window round trips while relaying and zapping: %d, longest %ld ms\n",
                roundTrips, longestRoundTripMs);
    EXPECT_LT(longestRoundTripMs, 100) << "over " << roundTrips << " round trips";

    // A receiver plays HLS itself: the same row reaches it as it is, never relayed.
    ASSERT_TRUE(selectDevice(stage->receiverLine()));
    const std::size_t pushesBefore = stage->receiver->pushes().size();
    showPage(1);
    ASSERT_TRUE(call({"select-rows", "0"}).ok);
    pushQuietly();
    ASSERT_TRUE(stage->receiver->waitForPushes(pushesBefore + 1, 15000));
    EXPECT_EQ(stage->receiver->pushes()[pushesBefore],
              std::string(WHISPERLINK_HEAD) + buildWhisperlinkFrame(urls[0]));
    showPage(0);
}



// 文件夹 opens the folder dialog: the folder typed there becomes the queue of its media, which a
// receiver is given a file at a time.
TEST_F(CastingFromTheRealWindow, TheFolderDialogQueuesAFoldersMedia) {
    showPage(0);
    const std::string folder = "Z:" + Stage::slashes(stage->mediaDir);
    const auto chosen = call({"open-file", folder, "20000", "142"}, 30000);
    ASSERT_TRUE(chosen.ok) << chosen.raw;
    // The folder dialog itself (Wine's title for it), not the file dialog standing in.
    ASSERT_EQ(chosen.fields.size(), 1u) << chosen.raw;
    EXPECT_EQ(chosen.fields[0], "选择文件夹");
    std::string count;
    EXPECT_TRUE(waitSampling(
        [&] {
            count = state(140).text;
            return count == "1/2";
        },
        10000))
        << "the queue's count reads " << count << "; status: " << state(kStatusLine).text;
    const std::string first = state(kAddressEdit).text;
    EXPECT_EQ(first.rfind(folder + "\\", 0), 0u) << first;
    EXPECT_FALSE(state(kAddressEdit).enabled) << "a queue is local-file mode";
    stage->screenshot("folder-queued");

    // Pushed to the receiver, which tells nothing of its playback: it gets the first file, and
    // 下一个 gives it the next.
    ensureListed();
    ASSERT_TRUE(selectDevice(stage->receiverLine()));
    const std::size_t before = stage->receiver->pushes().size();
    pushQuietly();
    ASSERT_TRUE(stage->receiver->waitForPushes(before + 1, 15000));
    showPage(2);
    std::string step, place;
    EXPECT_TRUE(waitSampling(
        [&] {
            step = state(kNextChannel).text;
            place = state(143).text;
            return step == "下一个" && place.rfind("1/2 ", 0) == 0;
        },
        5000))
        << "the step button reads " << step << ", the place " << place;
    ASSERT_TRUE(call({"click", std::to_string(kNextChannel)}).ok);
    ASSERT_TRUE(stage->receiver->waitForPushes(before + 2, 15000));
    const auto pushes = stage->receiver->pushes();
    EXPECT_NE(pushes[before], pushes[before + 1]) << "the second push names another file";
    EXPECT_TRUE(waitSampling([&] { return state(143).text.rfind("2/2 ", 0) == 0; }, 5000))
        << state(143).text;
    showPage(0);
    ASSERT_TRUE(call({"click", "110"}).ok);
}

// The live list with the real renderer: stopped, it says goodbye (ssdp:byebye) and its line is
// marked gone; started again, its announcement brings the line back, and a push plays.
TEST_F(CastingFromTheRealWindow, TheRendererSaysGoodbyeAndComesBack) {
    ensureListed();
    ASSERT_FALSE(lineOf(stage->rendererLine()).empty());
    EXPECT_EQ(lineOf(stage->rendererLine()).find(kOfflineMark), std::string::npos);

    stage->renderer.stop();
    std::string line;
    EXPECT_TRUE(waitSampling(
        [&] {
            line = lineOf(stage->rendererLine());
            return line.find(kOfflineMark) != std::string::npos;
        },
        10000))
        << "after byebye the line reads: " << line;
    EXPECT_NE(line.find(kRendererName), std::string::npos) << line;

    peers::GmediarenderOptions options;
    options.friendlyName = kRendererName;
    options.port = kRendererPort;
    options.realTime = true;
    ASSERT_TRUE(stage->renderer.start(*stage->pair, options)) << stage->renderer.error();
    EXPECT_TRUE(waitSampling(
        [&] {
            line = lineOf(stage->rendererLine());
            return !line.empty() && line.find(kOfflineMark) == std::string::npos;
        },
        20000))
        << "after its return the line reads: " << line;
    const std::vector<std::string> lines = wholeDeviceLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) {
                                return l.rfind(stage->rendererLine(), 0) == 0;
                            }),
              1)
        << "one line, not a second one";
    EXPECT_LT(longestRoundTripMs, 100) << "over " << roundTrips << " round trips";

    // Wait for its services before pushing: its HTTP port opens first.
    for (int i = 0; i < 75; ++i) {
        if (!element(stage->askRenderer("GetTransportInfo"), "CurrentTransportState").empty())
            break;
        std::this_thread::sleep_for(milliseconds(200));
    }
    ASSERT_TRUE(selectDevice(stage->rendererLine()));
    const std::string target = "/clip.webm?from=back";
    typeAddress(stage->webUrl(target));
    pushQuietly();
    EXPECT_TRUE(rendererPlays(stage->webUrl(target), "0:01:00"));
}

// Where multicast does not pass (guest Wi-Fi, isolating access points): Search finds nothing,
// the renderer is added by its address in each form, plays, and is there at the next start.
class WhereMulticastDoesNotPass : public CastingFromTheRealWindow {
  protected:
    static void SetUpTestSuite() {
        stage = new Stage;
        stage->setUp(true);
    }
    static void TearDownTestSuite() {
        delete stage;
        stage = nullptr;
    }

    // Adds a device through 添加设备…; the status line then says what came of it.
    void addDevice(const std::string& address) {
        showPage(0);
        ASSERT_TRUE(call({"click", std::to_string(kAddDevice)}).ok);
        const auto answered = call({"answer-dialog", address, "10000"}, 15000);
        ASSERT_TRUE(answered.ok) << answered.raw;
    }

    // Forgets the selected device with the Delete key on the device list.
    void forgetSelected() {
        ASSERT_TRUE(call({"key", std::to_string(kDeviceList), std::to_string(kDeleteKey)}).ok);
    }
};

TEST_F(WhereMulticastDoesNotPass, SearchFindsNothingButEachFormOfAddressAddsTheRenderer) {
    ASSERT_TRUE(call({"click", std::to_string(kSearch)}).ok);
    // The search's 5 s and the listener's answers: nothing comes.
    std::this_thread::sleep_for(milliseconds(6500));
    EXPECT_TRUE(wholeDeviceLines().empty()) << wholeDeviceLines().front();
    EXPECT_EQ(stage->receiver->questionsAnswered(), 0) << "a multicast question got through";

    const std::string ip = stage->pair->tvAddressText();
    const std::string description = "http://" + stage->rendererLine() + "/description.xml";
    for (const std::string& address : {ip, stage->rendererLine(), description}) {
        SCOPED_TRACE(address);
        const auto clicked = Clock::now();
        addDevice(address);
        std::string line;
        EXPECT_TRUE(waitSampling(
            [&] {
                line = lineOf(stage->rendererLine());
                return line.find(kRendererName) != std::string::npos;
            },
            8000))
            << "the line reads: " << line << "; status: " << state(kStatusLine).text;
        std::printf("[ figures  ] added by %s: listed with its name after %lld ms\n",
                    address.c_str(),
                    static_cast<long long>(
                        std::chrono::duration_cast<milliseconds>(Clock::now() - clicked).count()));
        EXPECT_EQ(line.find(kOfflineMark), std::string::npos) << line;
        EXPECT_TRUE(call({"no-box", "300"}).ok);

        ASSERT_TRUE(selectDevice(stage->rendererLine()));
        const std::string target = "/clip.webm?added=" + std::to_string(address.size());
        typeAddress(stage->webUrl(target));
        pushQuietly();
        EXPECT_TRUE(rendererPlays(stage->webUrl(target), "0:01:00"));

        // Forgotten before the next form, so that form has to find it afresh.
        if (address != description) {
            ASSERT_TRUE(selectDevice(stage->rendererLine()));
            forgetSelected();
            EXPECT_TRUE(waitSampling([&] { return lineOf(stage->rendererLine()).empty(); }, 5000))
                << "Delete did not forget it";
        }
    }
    // The receiver, by its address alone: found by a unicast mDNS question.
    addDevice(ip);
    std::string receiverLine;
    EXPECT_TRUE(waitSampling(
        [&] {
            receiverLine = lineOf(stage->receiverLine());
            return receiverLine.find(kReceiverName) != std::string::npos;
        },
        8000))
        << receiverLine;
    EXPECT_LT(longestRoundTripMs, 100) << "over " << roundTrips << " round trips";
}

// A closed port, an address where no host answers: each told in a message box within 5 s,
// the window answering throughout.
TEST_F(WhereMulticastDoesNotPass, AWrongAddressIsToldWithinFiveSeconds) {
    const std::string closedPort = stage->pair->tvAddressText() + ":1";
    // In the tv side's subnet, but no machine has it.
    std::string nobody = stage->pair->tvAddressText();
    nobody = nobody.substr(0, nobody.rfind('.') + 1) + "77";
    for (const std::string& address : {closedPort, nobody}) {
        SCOPED_TRACE(address);
        longestRoundTripMs = 0;
        roundTrips = 0;
        const auto clicked = Clock::now();
        addDevice(address);
        desktop::WindowDriver::Answer box;
        ASSERT_TRUE(waitSampling(
            [&] {
                box = call({"box", "50"});
                return box.ok;
            },
            6000))
            << "no message within 6 s; status: " << state(kStatusLine).text;
        const auto took = Clock::now() - clicked;
        std::printf("[ figures  ] %s: told after %lld ms; %d round trips, longest %ld ms\n",
                    address.c_str(),
                    static_cast<long long>(std::chrono::duration_cast<milliseconds>(took).count()),
                    roundTrips, longestRoundTripMs);
        EXPECT_LE(took, milliseconds(5500));
        ASSERT_EQ(box.fields.size(), 2u) << box.raw;
        EXPECT_NE(box.fields[1].find(address), std::string::npos)
            << "the message names what was tried: " << box.fields[1];
        EXPECT_LT(longestRoundTripMs, 100) << "over " << roundTrips << " round trips";
    }
}

// The next start: the renderer used last is listed and selected before any Search, and the
// channel list and the address text are as they were left.
TEST_F(WhereMulticastDoesNotPass, TheNextStartListsTheRememberedRendererSelected) {
    if (lineOf(stage->rendererLine()).empty()) {
        addDevice("http://" + stage->rendererLine() + "/description.xml");
        ASSERT_TRUE(waitSampling([&] { return !lineOf(stage->rendererLine()).empty(); }, 8000));
    }
    ASSERT_TRUE(selectDevice(stage->rendererLine()));
    const std::string target = "/clip.webm?before=restart";
    typeAddress(stage->webUrl(target));
    pushQuietly();
    ASSERT_TRUE(rendererPlays(stage->webUrl(target), "0:01:00"));
    // A playlist imported (names outside the ANSI code page among them), then sorted and
    // rid of its repeats with 去重.
    const std::string playlist = "#EXTM3U\n"
                                 "#EXTINF:-1,Ünï 名 kept\n" + stage->webUrl("/clip.webm?row=1") + "\n"
                                 "#EXTINF:-1,한국 채널\n" + stage->webUrl("/clip.webm?row=2") + "\n"
                                 "#EXTINF:-1,Ünï 名 kept\n" + stage->webUrl("/clip.webm?row=1") + "\n"
                                 "#EXTINF:-1,Tiếng Việt\n" + stage->webUrl("/clip.webm?row=3") + "\n";
    {
        std::ofstream(stage->mediaDir + "/kept.m3u8", std::ios::binary) << playlist;
    }
    showPage(1);
    const auto rowsBuiltIn = call({"rows"});
    ASSERT_TRUE(rowsBuiltIn.ok);
    const auto imported = call(
        {"open-file", "Z:" + Stage::slashes(stage->mediaDir) + "\\kept.m3u8", "20000", "114"}, 30000);
    ASSERT_TRUE(imported.ok) << imported.raw;
    ASSERT_TRUE(call({"click", "112"}).ok);
    desktop::WindowDriver::Answer rowsBefore;
    ASSERT_TRUE(waitSampling(
        [&] {
            rowsBefore = call({"rows"});
            // Built-in rows, plus the three distinct imported ones.
            return rowsBefore.ok && !rowsBefore.fields.empty() && !rowsBuiltIn.fields.empty() &&
                   std::atoi(rowsBefore.fields[0].c_str()) ==
                       std::atoi(rowsBuiltIn.fields[0].c_str()) + 3;
        },
        10000))
        << rowsBefore.raw;
    EXPECT_NE(rowsBefore.raw.find("한국 채널"), std::string::npos) << rowsBefore.raw;
    showPage(0);

    std::string why;
    ASSERT_TRUE(stage->restartProgram(&why)) << why;
    // Listed at once, before any Search, and selected: the label names it.
    std::string line, label;
    EXPECT_TRUE(waitSampling(
        [&] {
            line = lineOf(stage->rendererLine());
            label = state(kDeviceLabel).text;
            return line.find(kRendererName) != std::string::npos && label == kRendererName;
        },
        10000))
        << "line: " << line << ", label: " << label;
    const auto devices = call({"devices"});
    ASSERT_TRUE(devices.ok && devices.fields.size() > 2) << devices.raw;
    const int selected = std::atoi(devices.fields[1].c_str());
    ASSERT_GE(selected, 0) << "nothing selected";
    EXPECT_EQ(devices.fields[2 + selected].rfind(stage->rendererLine(), 0), 0u)
        << devices.fields[2 + selected];
    EXPECT_EQ(state(kAddressEdit).text, stage->webUrl(target));
    const auto rowsAfter = call({"rows"});
    ASSERT_TRUE(rowsAfter.ok);
    // The rows, names and URLs byte for byte (the selection is not kept).
    std::vector<std::string> before(rowsBefore.fields.begin() + 2, rowsBefore.fields.end());
    std::vector<std::string> after(rowsAfter.fields.begin() + 2, rowsAfter.fields.end());
    EXPECT_EQ(after, before);
    showPage(0);
    stage->screenshot("remembered-after-restart");

    // And it plays without a Search.
    const std::string again = "/clip.webm?after=restart";
    typeAddress(stage->webUrl(again));
    pushQuietly();
    EXPECT_TRUE(rendererPlays(stage->webUrl(again), "0:01:00"));
}

}  // namespace
