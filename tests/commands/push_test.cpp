// CTest label: threads
#include "commands/push.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/texts.h"
#include "server/file_token.h"
#include "server/media_session.h"
#include "support/ansi_gbk.h"
#include "ui/memory_ui.h"

namespace {

struct Pushed {
    int kind;
    std::string url;
    std::string title;  // empty for a Whisperplay receiver, which is told no title
};

// A window with one device of the given kind listed and selected, and fakes for the network.
struct Fixture {
    ui::MemoryUi ui;
    MediaSession session;
    std::vector<Pushed> pushed;
    std::optional<std::string> route = "192.168.77.1";
    std::vector<std::string> routeAsked;
    PushDispatch dispatch;

    explicit Fixture(int kind = DEVICE_KIND_AVTRANSPORT) {
        RecordRef r = RecordRef::adopt(DeviceRecord::create());
        r->setKind(kind);
        r->setIpAddress("192.168.77.2");
        ui.addDeviceIfAbsent("192.168.77.2:49494", r.get());
        ui.selectDevice(0);
        ui.insertChannels(0, {{"A", "http://a/1.m3u8"},
                              {"B", "http://b/2.m3u8"},
                              {"C", "http://c/3"},
                              {"新闻", "http://d/n.ts"},
                              {" ", "http://e/f/clip.mp4?x"},
                              {"Ünï 名", "http://u/ü.ts"}});
        dispatch.renderer = [this](ui::Ui&, const DeviceRecord&, const PushItem& item) {
            pushed.push_back({1, item.url, item.title});
            return 0;
        };
        dispatch.whisperplay = [this](ui::Ui&, const DeviceRecord&, std::string_view url) {
            pushed.push_back({2, std::string(url), {}});
            return 0;
        };
        dispatch.routeAddress = [this](std::string_view ip) {
            routeAsked.emplace_back(ip);
            return route;
        };
    }
    void push(std::string_view fallback = "10.8.0.5") {
        pushToSelectedDevice(ui, session, fallback, dispatch);
    }
    std::string onlyMessage() {
        auto m = ui.messages();
        EXPECT_EQ(m.size(), 1u);
        if (m.empty()) return {};
        EXPECT_EQ(m[0].caption, std::optional<std::string>("ERROR"));
        EXPECT_EQ(m[0].owner, ui::Owner::MainWindow);
        return m[0].text;
    }
};

TEST(PushAction, ChecksRunInOrderAndStopThePush) {
    {  // An empty list is told first, whatever the address source.
        Fixture f;
        f.ui.resetDevices();
        f.ui.showAddressPage(false);
        f.push();
        EXPECT_EQ(f.onlyMessage(), texts::kListEmpty);
        EXPECT_TRUE(f.pushed.empty());
    }
    {  // Devices listed, none selected; a row is selected on the list page.
        Fixture f;
        f.ui.selectDevice(-1);
        f.ui.showAddressPage(false);
        f.ui.selectChannels({1});
        f.push();
        EXPECT_EQ(f.onlyMessage(), texts::kNoTarget);
        EXPECT_TRUE(f.pushed.empty());
    }
    {  // The list page shows and no row is selected.
        Fixture f;
        f.ui.showAddressPage(false);
        f.push();
        EXPECT_EQ(f.onlyMessage(), texts::kNoAddress);
        EXPECT_TRUE(f.pushed.empty());
    }
    {  // A line whose record is not attached yet: nothing at all.
        Fixture f;
        f.ui.resetDevices();
        f.ui.addBareDeviceLine("10.0.0.9:80");
        f.ui.selectDevice(0);
        f.push();
        EXPECT_TRUE(f.ui.messages().empty());
        EXPECT_TRUE(f.pushed.empty());
    }
}

TEST(PushAction, TypedAddressAndListRowAreHandedOn) {
    REQUIRE_GBK_ANSI();
    struct Case {
        int kind;
        bool listPage;
        std::string text;
        std::vector<int> rows;
        std::string want;
        std::string title;  // as a renderer is told it
    } cases[] = {
        {1,
         false,
         "http://tv.example/live.m3u8?a=1&b=2",
         {},
         "http://tv.example/live.m3u8?a=1&b=2",
         "live.m3u8"},
        {2, false, "http://x/a\r\nb", {}, "http://x/a\r\nb", ""},  // not trimmed, breaks kept
        {1, false, "", {}, "", ""},                                // empty is handed on too
        {1, false, std::string(3000, 'u'), {}, std::string(2547, 'u'), std::string(2547, 'u')},
        {1, true, "ignored", {2, 1}, "http://b/2.m3u8", "B"},  // the lowest selected row
        {2, true, "ignored", {2}, "http://c/3", ""},
        // A row titled by its name (新闻); a blank name leaves the URL's.
        {1, true, "ignored", {3}, "http://d/n.ts", "\xe6\x96\xb0\xe9\x97\xbb"},
        {1, true, "ignored", {4}, "http://e/f/clip.mp4?x", "clip.mp4"},
        // A row in any language: its URL percent-encoded as UTF-8, its name the title.
        {1, true, "ignored", {5}, "http://u/%C3%BC.ts", "Ünï 名"},
        // GBK text (电影) goes out as percent-encoded UTF-8: the control request is UTF-8 XML.
        {1, false, "http://h/\xB5\xE7\xD3\xB0.mp4?t=\xB5\xE7", {}, "http://h/%E7%94%B5%E5%BD%B1.mp4?t=%E7%94%B5",
         "\xe7\x94\xb5\xe5\xbd\xb1.mp4"},
        // A cut never leaves half of a character.
        {1, false, std::string(2546, 'u') + "\xB5\xE7", {}, std::string(2546, 'u'),
         std::string(2546, 'u')},
    };
    for (const Case& c : cases) {
        Fixture f(c.kind);
        f.ui.setAddressText(c.text);
        f.ui.showAddressPage(!c.listPage);
        f.ui.selectChannels(c.rows);
        f.push();
        ASSERT_EQ(f.pushed.size(), 1u) << c.text;
        EXPECT_EQ(f.pushed[0].kind, c.kind);
        EXPECT_EQ(f.pushed[0].url, c.want);
        EXPECT_EQ(f.pushed[0].title, c.title);
        EXPECT_TRUE(f.ui.messages().empty());
        EXPECT_EQ(f.session.file().path, "") << "only a local-file push sets the session";
    }
}

TEST(PushAction, LocalFileIsOfferedFromTheRouteAddressWithAnEncodedName) {
    struct Case {
        std::string path;
        std::optional<std::string> route;
        std::string fallback;
        std::string wantUrl;
        std::string wantName;   // as the edit holds it
        std::string wantTitle;  // UTF-8, also the name the server gives
    } cases[] = {
        {"C:\\Videos\\a b.mp4", "192.168.77.1", "10.8.0.5",
         "http://192.168.77.1:11661/TOKEN/a%20b.mp4", "a b.mp4", "a b.mp4"},
        // 影片#1.mkv in GBK becomes UTF-8, then %XX.
        {"D:\\\xd3\xb0\xc6\xac#1.mkv", "192.168.77.1", "",
         "http://192.168.77.1:11661/TOKEN/%E5%BD%B1%E7%89%87%231.mkv", "\xd3\xb0\xc6\xac#1.mkv",
         "\xe5\xbd\xb1\xe7\x89\x87#1.mkv"},
        // No route known: the address chosen at start; and when that stayed empty, none.
        {"C:\\v\\x.mp4", std::nullopt, "10.8.0.5", "http://10.8.0.5:11661/TOKEN/x.mp4", "x.mp4",
         "x.mp4"},
        {"C:\\v\\x.mp4", std::nullopt, "", "http://:11661/TOKEN/x.mp4", "x.mp4", "x.mp4"},
        // A pasted text without a backslash is itself the file name.
        {"clip.webm", "127.0.0.1", "", "http://127.0.0.1:11661/TOKEN/clip.webm", "clip.webm",
         "clip.webm"},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.route = c.route;
        f.ui.setAddressText(c.path);
        f.ui.enableAddress(false);
        f.push(c.fallback);
        ASSERT_EQ(f.pushed.size(), 1u) << c.path;
        // The URL carries the token the session now serves the file under.
        const std::string token = f.session.file().token;
        EXPECT_EQ(token.size(), server::kFileTokenLength);
        std::string want = c.wantUrl;
        want.replace(want.find("TOKEN"), 5, token);
        EXPECT_EQ(f.pushed[0].url, want);
        EXPECT_EQ(f.pushed[0].title, c.wantTitle);
        // The server is handed the path in UTF-8, whatever the edit's code page.
        EXPECT_EQ(f.session.file().path,
                  codepage::fromUtf16(codepage::toUtf16(c.path, codepage::CodePage::Ansi),
                                      codepage::CodePage::Utf8));
        EXPECT_EQ(f.session.fileName(), c.wantTitle);
        EXPECT_EQ(f.routeAsked, std::vector<std::string>{"192.168.77.2"});

        // The same file pushed again is offered under a new token.
        f.push(c.fallback);
        ASSERT_EQ(f.pushed.size(), 2u);
        EXPECT_NE(f.session.file().token, token);
        want.replace(want.find(token), token.size(), f.session.file().token);
        EXPECT_EQ(f.pushed[1].url, want);
    }
}

TEST(PushAction, LocalFileThatDoesNotFitIsRefusedNotCut) {
    std::string chinese;
    for (int i = 0; i < 240; ++i) chinese += "\xd3\xb0";  // 480 bytes of 影: 9 URL bytes each
    const std::string tooLongUrl = "C:\\v\\" + chinese + ".mp4";
    const std::string tooLongPath = "C:\\" + std::string(520, 'p') + ".mp4";
    for (const std::string& path : {tooLongUrl, tooLongPath}) {
        Fixture f;
        f.session.setFile("C:\\before.mp4", "before");
        f.ui.setAddressText(path);
        f.ui.enableAddress(false);
        f.push();
        EXPECT_TRUE(f.pushed.empty());
        EXPECT_EQ(f.onlyMessage(), texts::kLocalPathTooLong);
        EXPECT_EQ(f.session.file().path, "C:\\before.mp4");
        EXPECT_EQ(f.session.file().token, "before") << "the file pushed before is still served";
    }
}

TEST(PushAction, AnUnknownKindPushesNothing) {
    Fixture f(7);
    f.push();
    EXPECT_TRUE(f.pushed.empty());
    EXPECT_TRUE(f.ui.messages().empty());
}

TEST(PushAction, RouteAddressIsTheAddressASocketTowardsTheDeviceGets) {
    const auto route = networkPushDispatch().routeAddress;
    EXPECT_EQ(route("127.0.0.1"), std::optional<std::string>("127.0.0.1"));
    EXPECT_EQ(route("127.3.4.5"), std::optional<std::string>("127.0.0.1"));
    EXPECT_EQ(route(""), std::nullopt);
    EXPECT_EQ(route("tv.local"), std::nullopt);
}

TEST(PushAction, PercentEncodingKeepsOnlyUnreservedCharacters) {
    EXPECT_EQ(percentEncodeSegment("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percentEncodeSegment(" %/?#&+\n"), "%20%25%2F%3F%23%26%2B%0A");
    EXPECT_EQ(percentEncodeSegment("\xe5\xbd\xb1"), "%E5%BD%B1");
}

}  // namespace
