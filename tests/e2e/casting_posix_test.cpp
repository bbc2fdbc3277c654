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
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "support/gmediarender_posix.h"
#include "support/netns_posix.h"
#include "support/whisperplay_receiver.h"
#include "support/wine_desktop_posix.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kRendererPort = 49494;
constexpr char kRendererName[] = "Wohnzimmer TV";
constexpr char kReceiverName[] = "卧室 Stick";
constexpr char kControlPath[] = "/upnp/control/rendertransport1";

// The programs' control ids, as the driver names them.
constexpr int kDeviceLabel = 1;
constexpr int kAddressEdit = 103;
constexpr int kSearch = 104;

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
                        const std::string& arguments = "") {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
        "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
        action +
        " xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\"><InstanceID>0</"
        "InstanceID>" +
        arguments + "</u:" + action + "></s:Body></s:Envelope>";
    const std::string request = std::string("POST ") + kControlPath +
                                " HTTP/1.1\r\nHOST: " + net::formatEndpoint(renderer) +
                                "\r\nSOAPAction: \"urn:schemas-upnp-org:service:AVTransport:1#" +
                                action +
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

std::string element(const std::string& xml, const std::string& name) {
    const std::string open = "<" + name + ">";
    const std::size_t start = xml.find(open);
    if (start == std::string::npos) return {};
    const std::size_t end = xml.find("</" + name + ">", start);
    if (end == std::string::npos) return {};
    return xml.substr(start + open.size(), end - start - open.size());
}

// Everything both sides need, set up once for the suite and torn down after it (also when a
// test fails). Members are destroyed in reverse order: the window first, the namespaces last.
struct Stage {
    std::string unavailable;  // why the suite cannot run here
    std::string error;        // why setting up failed
    std::unique_ptr<netns::NamespacePair> pair;
    peers::Gmediarender renderer;
    std::unique_ptr<fake::WhisperplayReceiver> receiver;
    std::string mediaDir;
    std::string video;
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
    net::Endpoint rendererEndpoint() const {
        return {pair->tvAddress(), static_cast<std::uint16_t>(kRendererPort)};
    }
    // A SOAP request to the renderer from the pc side.
    std::string askRenderer(const std::string& action, const std::string& arguments = "") {
        std::string body;
        pair->inPc([&] { body = ::askRenderer(rendererEndpoint(), action, arguments); });
        return body;
    }

    void setUp() {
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
                                 "/usr/bin/gmediarender", "/usr/bin/xwd", "/usr/bin/convert"}) {
            if (access(tool, X_OK) != 0) {
                unavailable = std::string(tool) + " is not installed (scripts/setup installs it)";
                return;
            }
        }
        removeStalePrefixes();

        pair = std::make_unique<netns::NamespacePair>("e2e");
        if (!pair->valid()) return fail("namespace pair: " + pair->error());

        // A real video, a minute long so that a renderer playing at its own pace is still
        // playing when asked.
        mediaDir = "/tmp/korv-e2e-media-" + std::to_string(getpid());
        std::string out;
        if (netns::runCommand({"mkdir", "-p", mediaDir}) != 0 ||
            netns::runCommand({"ffmpeg",
                               "-hide_banner",
                               "-loglevel",
                               "error",
                               "-y",
                               "-f",
                               "lavfi",
                               "-i",
                               "testsrc=size=160x120:rate=10",
                               "-t",
                               "60",
                               "-c:v",
                               "libvpx",
                               "-deadline",
                               "realtime",
                               "-cpu-used",
                               "8",
                               "-b:v",
                               "30k",
                               "-g",
                               "100",
                               mediaDir + "/clip.webm"},
                              &out, 120000) != 0)
            return fail("ffmpeg could not make the video: " + out);
        video = readFile(mediaDir + "/clip.webm");
        if (video.size() < 10000) return fail("the video is too small");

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
        if (answer.raw.rfind("(no answer", 0) == 0)
            ADD_FAILURE() << answer.raw << "\ndriver: " << driver().errorLog();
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

    std::vector<std::string> deviceLines() {
        const auto a = call({"devices"});
        if (!a.ok || a.fields.size() < 2) return {};
        return {a.fields.begin() + 2, a.fields.end()};
    }

    // Selects the device-list line with this text; false when it is not listed.
    bool selectDevice(const std::string& line) {
        const auto lines = deviceLines();
        const auto it = std::find(lines.begin(), lines.end(), line);
        if (it == lines.end()) return false;
        return call({"select-device", std::to_string(it - lines.begin())}).ok;
    }
};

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
    EXPECT_EQ(lines, expected) << "renderer log:\n" << stage->renderer.log();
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

}  // namespace
