// Renderers of other UPnP stacks and renderers as strict as real TVs, played from the real
// window under Wine: Search lists each with its name, and each takes a typed URL and a local
// file chosen with the Local file button, served by the program's own media server.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/gui_support.h"
#include "common/ids.h"
#include "common/utf.h"
#include "server/media_http.h"
#include "support/client_tools.h"
#include "support/didl_renderers.h"
#include "support/fixtures.h"
#include "support/hostile_peers.h"
#include "support/renderer_zoo.h"
#include "support/static_http_server.h"
#include "support/strict_renderers.h"
#include "ui/memory_ui.h"

namespace {

using gui::command;
using gui::testUi;
using gui::testWindow;

const std::vector<std::string> kPushed = {"Stop", "SetAVTransportURI", "Play"};

// One file's bytes twice: on a web server for the typed URL (under a plain name: the typed
// address goes as it stands), answering with the DLNA headers a strict TV asks of any
// server, and on disk under `name` for the Local file button.
struct Media {
    std::string bytes;
    std::string path;
    std::string url;
    std::unique_ptr<fake::StaticHttpServer> web;
};

std::unique_ptr<Media> makeMedia(const clients::ScratchDir& dir, const std::string& name,
                                 std::size_t size) {
    auto m = std::make_unique<Media>();
    m->bytes = patternBytes(size, static_cast<std::uint32_t>(size));
    m->path = dir.local(name);
    if (!clients::writeFile(m->path, m->bytes)) return nullptr;
    m->web = std::make_unique<fake::StaticHttpServer>(
        net::LOOPBACK_ADDRESS, "/web/video.mp4", m->bytes, "video/mp4", 0,
        "contentFeatures.dlna.org: DLNA.ORG_OP=01;DLNA.ORG_FLAGS=01700000000000000000000000000000"
        "\r\ntransferMode.dlna.org: Streaming\r\n");
    if (!m->web->listening()) return nullptr;
    m->url = "http://127.0.0.1:" + std::to_string(m->web->port()) + "/web/video.mp4";
    return m;
}

// A renderer to push to, as the test reads it.
struct Target {
    std::string what;
    std::function<std::vector<fake::ControlRequest>()> requests;
    std::string controlPath;
    // A renderer that fetches the media itself: its verdict on the last Play, and what went
    // wrong. Without one the test fetches a local file's URL in its place.
    fake::StrictRenderer* fetcher = nullptr;
};

std::string currentUri(const std::string& body) {
    const std::size_t open = body.find("<CurrentURI>");
    const std::size_t close = body.find("</CurrentURI>");
    if (open == std::string::npos || close == std::string::npos) return "";
    std::string uri = body.substr(open + 12, close - open - 12);
    for (std::size_t at; (at = uri.find("&amp;")) != std::string::npos;) uri.erase(at + 1, 4);
    return uri;
}

// Presses Push with the address page as it is; checks that the renderer got the three
// actions on its control target and no message came. Returns the URI it was given.
std::string pushAndCheck(const Target& target) {
    const std::size_t before = target.requests().size();
    testUi().clearMessages();
    EXPECT_TRUE(gui::pushAndWait());
    for (const auto& m : testUi().messages()) ADD_FAILURE() << "a message: " << m.text;
    const auto all = target.requests();
    std::vector<std::string> actions;
    std::string uri;
    for (std::size_t i = before; i < all.size(); ++i) {
        if (gui::isPollAction(all[i].action)) continue;
        actions.push_back(all[i].action);
        const std::string& head = all[i].head;
        EXPECT_EQ(head.substr(0, head.find("\r\n")), "POST " + target.controlPath + " HTTP/1.1");
        if (all[i].action == "SetAVTransportURI") uri = currentUri(all[i].body);
    }
    EXPECT_EQ(actions, kPushed);
    return uri;
}

void typeAndPush(const Target& target, const Media& media) {
    SCOPED_TRACE("typed URL");
    command(IDC_CLEAR_ADDRESS);
    SetWindowTextA(testUi().control(IDC_ADDRESS_EDIT), media.url.c_str());
    EXPECT_EQ(pushAndCheck(target), media.url);
    if (target.fetcher) {
        EXPECT_TRUE(target.fetcher->played()) << target.fetcher->problems();
    }
}

void chooseFileAndPush(const Target& target, const Media& media) {
    SCOPED_TRACE("local file");
    command(IDC_CLEAR_ADDRESS);
    testUi().queueDialogResult(ui::singleFileResult(media.path));
    command(IDC_LOCAL_FILE);
    ASSERT_EQ(gui::windowText(testUi().control(IDC_ADDRESS_EDIT)), media.path);
    const std::string uri = pushAndCheck(target);
    const std::string server = "http://127.0.0.1:" + std::to_string(server::MEDIA_SERVER_PORT) + "/";
    EXPECT_EQ(uri.rfind(server, 0), 0u) << uri;
    if (target.fetcher) {
        EXPECT_TRUE(target.fetcher->played()) << target.fetcher->problems();
        return;
    }
    const fake::MediaFetch got = fake::fetchMedia(uri, "GET");
    EXPECT_EQ(got.status(), 200) << got.head;
    EXPECT_TRUE(got.complete);
    EXPECT_TRUE(got.body == media.bytes) << "a body of " << got.body.size();
}

void pushBoth(const Target& target, const Media& media) {
    SCOPED_TRACE(target.what);
    typeAndPush(target, media);
    chooseFileAndPush(target, media);
    command(IDC_CLEAR_ADDRESS);
}

TEST(RendererZooWindow, SearchListsEachByNameAndEachPlaysATypedUrlAndALocalFile) {
    testWindow();
    testUi().resetDevices();
    // Later tests read the label as the window starts with it.
    const std::string label = gui::windowText(testUi().control(IDC_DEVICE_LABEL));
    clients::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    const std::unique_ptr<Media> clip = makeMedia(dir, "clip.mp4", 300 * 1024);
    ASSERT_TRUE(clip);

    std::vector<std::unique_ptr<zoo::Renderer>> zoo;
    for (const zoo::Kind kind : zoo::ALL_KINDS) {
        if (kind == zoo::Kind::NoControlUrl) continue;
        zoo.push_back(zoo::start(kind));
        ASSERT_NE(zoo.back()->webPort, 0) << zoo.back()->what;
    }
    const DiscoveryOptions options = hostile::loopbackDiscovery();
    hostile::SearchPeer peer(options.ssdpTarget, [&](net::Socket& s, const net::Endpoint& from) {
        std::vector<std::string> replies;
        for (const auto& r : zoo) replies.push_back(hostile::ssdpReply(r->hostPort, zoo::DESCRIPTION_PATH));
        hostile::sendAll(s, from, replies);
    });
    ASSERT_TRUE(peer.ok());
    const gui::SearchRun run = gui::searchAndWait(options, 15000);
    peer.join();
    EXPECT_GE(run.backMs, 0) << "Search never came back";
    ASSERT_TRUE(run.workersEnded);

    // Each line is the address and the name the description gives.
    const std::vector<std::wstring> lines = gui::deviceLinesW();
    ASSERT_EQ(lines.size(), zoo.size());
    for (const auto& r : zoo) {
        SCOPED_TRACE(r->what);
        const std::u16string name = utf8ToUtf16(r->nameUtf8);
        const std::wstring want = std::wstring(r->hostPort.begin(), r->hostPort.end()) + L"  " +
                                  std::wstring(name.begin(), name.end());
        int at = -1;
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == want) at = static_cast<int>(i);
        ASSERT_GE(at, 0) << "no line for " << r->hostPort << " " << r->nameUtf8;

        // Clicked in the list: the label shows its name.
        SendMessageA(testUi().control(IDC_DEVICE_LIST), LB_SETCURSEL, at, 0);
        command(IDC_DEVICE_LIST, LBN_SELCHANGE);
        wchar_t shown[64] = {};
        GetWindowTextW(testUi().control(IDC_DEVICE_LABEL), shown, 64);
        EXPECT_EQ(std::wstring(shown), std::wstring(name.begin(), name.end()));

        zoo::Renderer* self = r.get();
        pushBoth({r->what, [self] { return self->controlRequests(); }, r->controlPath}, *clip);
        if (r->control) {
            EXPECT_EQ(r->web->requests().size(), 1u) << "the description's server saw a push";
        }
    }
    testUi().resetDevices();
    SetWindowTextA(testUi().control(IDC_DEVICE_LABEL), label.c_str());
}

TEST(RendererZooWindow, StrictAndTypeCheckingRenderersPlayATypedUrlAndALocalFile) {
    testWindow();
    clients::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    const std::string controlPath = "/upnp/control/rendertransport1";
    struct Case {
        fake::Strictness strictness;
        const char* what;
        const char* name;
        std::size_t size;  // the index reader's large enough to still stream when it reads the end
    };
    const Case cases[] = {
        {fake::Strictness::AsksContentFeatures, "asks content features first", "clip.mp4",
         300 * 1024},
        {fake::Strictness::ChecksMediaType, "checks the media type", "Clip #2.MP4", 300 * 1024},
        {fake::Strictness::ReadsIndexBesideTheStream, "reads the index beside the stream",
         "movie.mp4", 6 * 1024 * 1024},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<Media> media = makeMedia(dir, c.name, c.size);
        ASSERT_TRUE(media) << c.name;
        fake::StrictRenderer renderer(c.strictness, media->bytes);
        ASSERT_NE(renderer.port(), 0);
        ASSERT_TRUE(gui::listAndSelectLoopbackRenderer(renderer.port(), controlPath));
        pushBoth({c.what, [&] { return renderer.requests(); }, controlPath, &renderer}, *media);
    }

    const std::unique_ptr<Media> clip = makeMedia(dir, "typed.mp4", 300 * 1024);
    ASSERT_TRUE(clip);
    fake::TypeCheckingRenderer checker;
    ASSERT_NE(checker.port(), 0);
    ASSERT_TRUE(gui::listAndSelectLoopbackRenderer(checker.port(), controlPath));
    pushBoth({"checks the item's type", [&] { return checker.requests(); }, controlPath}, *clip);
    // Both items described as video, so neither was refused and pushed again bare.
    const auto described = checker.described();
    ASSERT_EQ(described.size(), 2u);
    for (const auto& d : described) {
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->mime, "video/mp4");
        EXPECT_EQ(d->upnpClass, "object.item.videoItem");
    }
    testUi().resetDevices();
}

}  // namespace
