// CTest label: threads
// A local video pushed with the subtitle beside it: what the renderer is told, and what it
// fetches from the media server, over loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "commands/push.h"
#include "common/worker_group.h"
#include "platform/codepage.h"
#include "common/xml_text.h"
#include "platform/socket.h"
#include "server/media_server.h"
#include "server/media_session.h"
#include "server/subtitle_text.h"
#include "support/client_tools.h"
#include "support/fake_renderer.h"
#include "support/fixtures.h"
#include "ui/memory_ui.h"

namespace {

// Two cues in GBK on disk, and the same text in UTF-8 as a TV must receive it.
const std::string kGbk =
    "1\r\n00:00:01,000 --> 00:00:02,500\r\n\xce\xd2\xc3\xc7\xbd\xf1\xcc\xec\xc8\xa5\xbf\xb4\xb5"
    "\xe7\xd3\xb0\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n\xd5\xe2\xca\xc7\xb5\xda\xb6\xfe"
    "\xbe\xe4\xbb\xb0\xa1\xa3\r\n";
// The server must return exactly these bytes for the subtitle beside the video. They are the GBK
// cues converted to UTF-8, with cue numbers, timings and CRLF breaks kept. Content-Length counts
// bytes, not characters.
const std::string kUtf8 =
    "1\r\n00:00:01,000 --> 00:00:02,500\r\n\xe6\x88\x91\xe4\xbb\xac\xe4\xbb\x8a\xe5\xa4\xa9\xe5"
    "\x8e\xbb\xe7\x9c\x8b\xe7\x94\xb5\xe5\xbd\xb1\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,000\r\n"
    "\xe8\xbf\x99\xe6\x98\xaf\xe7\xac\xac\xe4\xba\x8c\xe5\x8f\xa5\xe8\xaf\x9d\xe3\x80\x82\r\n";

// One request to the server on loopback: the whole answer.
std::string ask(std::uint16_t port, const std::string& request) {
    // A new TCP connection for each request.
    net::Socket s = net::Socket::tcp();
    // The parenthesised results are not HTTP, so any comparison against a real answer fails with
    // them visible.
    if (!s.valid() || s.connect({net::LOOPBACK_ADDRESS, port}, 2000) != net::NetError::None)
        return "(no connection)";
    if (!s.sendAll(request).ok()) return "(not sent)";
    std::string out;
    char buffer[4096];
    // Reads until the server closes the connection (0 bytes), an error occurs, nothing becomes
    // readable within the wait, or 200 buffers of 4096 bytes have arrived. The 70000-byte video
    // fits well within that.
    for (int i = 0; i < 200; ++i) {
        if (s.waitReadable(3000) != net::NetError::None) break;
        const net::IoResult r = s.receive(buffer, sizeof buffer);
        if (!r.ok() || r.bytes == 0) break;
        out.append(buffer, r.bytes);
    }
    return out;
}

// The path part of a URL the push handed out ("http://host:port/path").
std::string targetOf(const std::string& url) {
    const std::size_t slash = url.find('/', url.find("://") + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

// Returns the text between the first `open` and the first `close` after it, or empty when either
// is missing. For example, between("<a>x</a>", "<a>", "</a>") is "x". An empty result cannot tell
// a missing element from an empty one.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const std::size_t a = text.find(open);
    if (a == std::string::npos) return {};
    const std::size_t b = text.find(close, a + open.size());
    return b == std::string::npos ? std::string() : text.substr(a + open.size(), b - a - open.size());
}

TEST(PushSubtitle, TheSubtitleBesideAVideoReachesTheRendererInUtf8) {
    clients::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    // 影片 Ünï 🎬: outside code page 936, so only a Unicode path opens it.
    const std::string base = "\xe5\xbd\xb1\xe7\x89\x87 \xc3\x9cn\xc3\xaf \xf0\x9f\x8e\xac";
    // 70000 patterned bytes, compared byte for byte with the body of the plain GET below.
    const std::string video = patternBytes(70000, 3);
    ASSERT_TRUE(clients::writeFileUtf8(dir.local(base + ".mp4"), video));
    // The language-tagged subtitle lies beside the plain one. The check at 217 expects the URL of
    // base + ".srt", so the push must pick the untagged file.
    ASSERT_TRUE(clients::writeFileUtf8(dir.local(base + ".en.srt"), "1\n00:00:01,000 --> 00:00:02,000\nno\n"));
    ASSERT_TRUE(clients::writeFileUtf8(dir.local(base + ".srt"), kGbk));

    MediaSession session;
    server::MediaServerSettings settings;
    // Port 0 lets the server take a free port. The test asks it for that port before fetching.
    settings.port = 0;
    settings.bindAddress = net::LOOPBACK_ADDRESS;
    net::NetError error = net::NetError::None;
    // On failure the error is written through the pointer and printed by the assertion.
    std::unique_ptr<server::MediaServer> server = server::MediaServer::start(session, settings, &error);
    ASSERT_TRUE(server) << net::toString(error);

    // Answers every action with success and only records the requests, so the body of
    // SetAVTransportURI can be read afterwards.
    fake::FakeRenderer renderer([](const fake::ControlRequest& r) { return fake::FakeRenderer::ok(r.action); });
    ui::MemoryUi ui;
    RecordRef record = fake::loopbackDevice(DEVICE_KIND_AVTRANSPORT, renderer.port(), "/ctl");
    ui.addDeviceIfAbsent(record->hostPort(), record.get());
    ui.selectDevice(0);
    ui.setLocalSelection({{dir.local(base + ".mp4")}});
    // A disabled address edit makes the local selection the source of the push.
    ui.enableAddress(false);
    PushDispatch dispatch = networkPushDispatch();
    dispatch.routeAddress = [](std::string_view) { return std::optional<std::string>("127.0.0.1"); };
    pushToSelectedDevice(ui, session, "", dispatch);
    EXPECT_TRUE(ui.messages().empty());

    std::string body;
    // The last SetAVTransportURI wins if there were several.
    for (const fake::ControlRequest& r : renderer.requests())
        if (r.action == "SetAVTransportURI") body = r.body;
    ASSERT_FALSE(body.empty());
    // The DIDL-Lite travels XML-escaped inside the SOAP body, so it is unescaped before its
    // elements are searched.
    const std::string didl = unescapeXml(between(body, "<CurrentURIMetaData>", "</CurrentURIMetaData>"));
    const std::string videoUrl = between(body, "<CurrentURI>", "</CurrentURI>");
    // The subtitle's own res element, marked text/srt in its protocolInfo, holds the URL the
    // renderer fetches.
    const std::string srtUrl = between(didl, "<res protocolInfo=\"http-get:*:text/srt:*\">", "</res>");
    // The subtitle is offered at the video's URL with its extension replaced. For example,
    // ".../tok/name.mp4" becomes ".../tok/name.srt".
    EXPECT_EQ(srtUrl, videoUrl.substr(0, videoUrl.rfind('.')) + ".srt");
    EXPECT_EQ(between(didl, "<sec:CaptionInfoEx sec:type=\"srt\">", "</sec:CaptionInfoEx>"), srtUrl);
    EXPECT_EQ(between(didl, "<sec:CaptionInfo sec:type=\"srt\">", "</sec:CaptionInfo>"), srtUrl);
    EXPECT_NE(didl.find("xmlns:sec=\"http://www.sec.co.kr/\""), std::string::npos);

    // The media server is on a port of its own here; the paths are the ones handed out.
    const std::uint16_t port = server->port();
    const std::string subtitle = ask(port, "GET " + targetOf(srtUrl) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // The whole answer is fixed: the header order, no further headers, and the converted UTF-8
    // body.
    EXPECT_EQ(subtitle, "HTTP/1.1 200 OK\r\nContent-Type: text/srt\r\nContent-Length: " +
                            std::to_string(kUtf8.size()) + "\r\nAccept-Ranges: bytes\r\n\r\n" + kUtf8);
    // The same subtitle, asked for with a different Accept, must come back under that content
    // type.
    const std::string subrip = ask(port, "HEAD " + targetOf(srtUrl) +
                                             " HTTP/1.1\r\nAccept: application/x-subrip\r\n\r\n");
    EXPECT_EQ(subrip.find("HTTP/1.1 200 OK\r\nContent-Type: application/x-subrip\r\n"), 0u) << subrip;
    // The blank line ending the headers must be the last four bytes.
    EXPECT_EQ(subrip.find("\r\n\r\n"), subrip.size() - 4) << "a HEAD has no body";

    // The video answers with a CaptionInfo.sec header carrying the subtitle URL only when the
    // request asks for it with getcaptionInfo.sec, for GET and HEAD alike.
    for (const std::string method : {"GET", "HEAD"}) {
        const std::string asked = ask(port, method + " " + targetOf(videoUrl) +
                                                " HTTP/1.1\r\ngetcaptionInfo.sec: 1\r\n\r\n");
        EXPECT_NE(asked.find("\r\nCaptionInfo.sec: " + srtUrl + "\r\n"), std::string::npos) << method;
        const std::string plain = ask(port, method + " " + targetOf(videoUrl) + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(plain.find("CaptionInfo.sec"), std::string::npos) << method;
        if (method == "GET") {
            EXPECT_EQ(plain.substr(plain.find("\r\n\r\n") + 4), video);
        }
    }
    // The server is stopped before the session and the scratch directory it serves from go out of
    // scope.
    server->stop();
}

TEST(PushSubtitle, AnUnusableSubtitleIsToldAndTheVideoStillGoes) {
    clients::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    std::string garbage;
    // Since 31 and 256 share no factor, every 256 consecutive values of i give all 256 byte
    // values. The 3000 bytes therefore include control bytes and invalid multibyte sequences.
    for (int i = 0; i < 3000; ++i) garbage += static_cast<char>((i * 31 + 7) % 256);
    const struct {
        std::string bytes;
        const char* words;  // GBK
    } cases[] = {
        {garbage, "\xd7\xd6\xc4\xbb\xce\xc4\xbc\xfe\xb2\xbb\xca\xc7\xce\xc4\xb1\xbe"},  // 字幕文件不是文本
        {"", "\xd7\xd6\xc4\xbb\xce\xc4\xbc\xfe\xce\xaa\xbf\xd5"},                        // 字幕文件为空
        {std::string(subtitle::kMaxSubtitleBytes + 10, '1'), "\xd7\xd6\xc4\xbb\xce\xc4\xbc\xfe\xb9\xfd\xb4\xf3"},  // 字幕文件过大
    };
    // Each case rewrites both files in the same directory and starts from a fresh session and
    // item.
    for (const auto& c : cases) {
        ASSERT_TRUE(clients::writeFileUtf8(dir.local("v.mkv"), "video"));
        ASSERT_TRUE(clients::writeFileUtf8(dir.local("v.srt"), c.bytes));
        MediaSession session;
        PushItem item;
        item.url = "http://h:1/tok/v.mkv";
        item.type = {"video/x-matroska", MediaKind::Video};
        // The file is registered under the token that attachSubtitle is then given.
        session.setFile(dir.local("v.mkv"), "tok");
        const std::string words =
            subtitleOutcomeWords(attachSubtitle(item, session, "tok", dir.local("v.mkv"), {}));
        // Only the start of the words is compared. The words may carry more after it.
        EXPECT_EQ(words.substr(0, std::string(c.words).size()), c.words);
        // Neither the item nor the session holds a subtitle after a refusal, so none would be
        // offered.
        EXPECT_TRUE(item.subtitleUrl.empty());
        EXPECT_TRUE(session.subtitle().srt.empty());
    }
}

TEST(PushSubtitle, AReceiverIsToldNoSubtitleAndTheStatusLineSaysSo) {
    clients::ScratchDir dir;
    ASSERT_TRUE(dir.valid());
    ASSERT_TRUE(clients::writeFileUtf8(dir.local("film.mp4"), "video"));
    ASSERT_TRUE(clients::writeFileUtf8(dir.local("film.srt"), kGbk));
    ui::MemoryUi ui;
    // The record is built by hand, because no fake listens for this kind.
    RecordRef record = RecordRef::adopt(DeviceRecord::create());
    record->setKind(DEVICE_KIND_WHISPERPLAY);
    record->setIpAddress("127.0.0.1");
    record->setFriendlyName(u"Stick");
    ui.addDeviceIfAbsent("127.0.0.1:55442", record.get());
    ui.selectDevice(0);
    ui.setLocalSelection({{dir.local("film.mp4")}});
    ui.enableAddress(false);
    MediaSession session;
    std::vector<std::string> sent;
    // Only whisperplay is set, so the push must reach the receiver through it and never through a
    // renderer.
    PushDispatch dispatch;
    dispatch.whisperplay = [&sent](ui::Ui&, const DeviceRecord&, std::string_view url) {
        sent.emplace_back(url);
        return 0;
    };
    {
        // The block closes before the checks, so they see the push's result once the group is
        // gone.
        WorkerGroup group;
        startPush(ui, session, "127.0.0.1", dispatch, group, nullptr);
    }
    ASSERT_EQ(sent.size(), 1u);
    // The receiver gets the video's URL, not the subtitle's.
    EXPECT_EQ(sent[0].substr(sent[0].rfind('/')), "/film.mp4");
    // 已推送到 Stick（此接收器不显示字幕）
    const std::u16string want =
        codepage::toUtf16("\xd2\xd1\xcd\xc6\xcb\xcd\xb5\xbd ", codepage::CodePage::Gbk) + u"Stick" +
        codepage::toUtf16("\xa3\xa8\xb4\xcb\xbd\xd3\xca\xd5\xc6\xf7\xb2\xbb\xcf\xd4\xca\xbe\xd7\xd6\xc4\xbb\xa3\xa9",
                          codepage::CodePage::Gbk);
    // The status line must match exactly. It is built from GBK pieces converted to UTF-16 around
    // the friendly name.
    EXPECT_EQ(ui.statusText(), want);
}

}  // namespace
