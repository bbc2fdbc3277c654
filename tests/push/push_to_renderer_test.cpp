// CTest label: threads
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "common/texts.h"
#include "platform/socket.h"
#include "push/avtransport_soap.h"
#include "push/push.h"
#include "support/fake_renderer.h"
#include "support/loopback.h"
#include "ui/memory_ui.h"

using fake::ControlReply;
using fake::ControlRequest;
using fake::FakeRenderer;

namespace {

constexpr char kPath[] = "/upnp/control/rendertransport1";
const std::string kUrl = "http://10.0.0.5:11661/movie&cut.mp4\n";
// How the res element holds kUrl in the standard metadata form only: escaped twice. (The
// title, escaped twice in both forms, cannot tell the forms apart.)
const std::string kUrlInStandardMetadata = "&gt;http://10.0.0.5:11661/movie&amp;amp;cut";

RecordRef rendererRecord(std::uint16_t port) {
    return fake::loopbackDevice(DEVICE_KIND_AVTRANSPORT, port, kPath);
}

PushTimeouts quick() {
    PushTimeouts t;
    t.connectMs = 2000;
    t.sendMs = 2000;
    t.answerMs = 500;
    return t;
}

ControlReply hold() {
    ControlReply r;
    r.then = ControlReply::Then::HoldSilently;
    return r;
}

ControlReply closeSilently() {
    ControlReply r;
    r.then = ControlReply::Then::Close;
    return r;
}

// Splits an answer after its head, to come in two segments a moment apart.
ControlReply splitAfterHead(ControlReply r) {
    const std::string whole = r.segments.at(0);
    const std::size_t end = whole.find("\r\n\r\n") + 4;
    r.segments = {whole.substr(0, end), whole.substr(end)};
    r.pauseMs = 100;
    return r;
}

// The same answer without its Content-Length: its body runs to the connection's end.
ControlReply withoutLength(ControlReply r) {
    std::string& whole = r.segments.at(0);
    const std::size_t at = whole.find("Content-Length:");
    whole.erase(at, whole.find("\r\n", at) + 2 - at);
    return r;
}

struct Case {
    const char* name;
    FakeRenderer::Script script;
    int result;
    std::vector<std::string> actions;  // as the renderer received them
    std::vector<ui::MessageBoxCall> messages;
    int connections = 1;
};

ui::MessageBoxCall box(std::string text, const char* caption, ui::Owner owner) {
    ui::MessageBoxCall c;
    c.text = std::move(text);
    c.caption = caption;
    c.owner = owner;
    return c;
}

ui::MessageBoxCall failed(std::string text) {
    return box(std::move(text), texts::kFailed, ui::Owner::MainWindow);
}

}  // namespace

TEST(PushToRenderer, BehavioursOfRenderers) {
    const std::vector<std::string> all = {"Stop", "SetAVTransportURI", "Play"};
    const std::vector<std::string> setUriThrice = {"Stop", "SetAVTransportURI", "SetAVTransportURI",
                                                   "SetAVTransportURI"};
    const std::vector<Case> cases = {
        {"takes everything",
         [](const ControlRequest& r) { return FakeRenderer::ok(r.action); },
         0,
         all,
         {}},
        {"closes instead of answering Stop",
         [](const ControlRequest&) { return closeSilently(); },
         1,
         {"Stop"},
         {box("0000", texts::kFailed, ui::Owner::None)}},
        {"never answers Stop",
         [](const ControlRequest&) { return hold(); },
         1,
         {"Stop"},
         {box("-1", texts::kFailed, ui::Owner::None)}},
        {"answers Stop with garbage",
         [](const ControlRequest&) {
             ControlReply r;
             r.segments = {"garbage\r\n\r\n"};
             return r;
         },
         1,
         {"Stop"},
         {box("-1", texts::kFailed, ui::Owner::None)}},
        {"sends head and body apart",
         [](const ControlRequest& r) { return splitAfterHead(FakeRenderer::ok(r.action)); },
         0,
         all,
         {}},
        {"answers 701 to Stop",
         [](const ControlRequest& r) {
             return r.action == "Stop" ? FakeRenderer::fault(701, "Transition not available")
                                       : FakeRenderer::ok(r.action);
         },
         0,
         all,
         {}},
        {"refuses SetAVTransportURI in every form",
         [](const ControlRequest& r) {
             return r.action == "SetAVTransportURI" ? FakeRenderer::fault(714, "Illegal MIME-type")
                                                    : FakeRenderer::ok(r.action);
         },
         1,
         setUriThrice,
         {failed("SetAVTransportURI failed: error 714 (Illegal MIME-type)")}},
        {"refuses with a bare status",
         [](const ControlRequest& r) {
             if (r.action != "SetAVTransportURI") return FakeRenderer::ok(r.action);
             ControlReply x;
             x.segments = {fake::httpAnswer(400, "Bad Request", "")};
             return x;
         },
         1,
         setUriThrice,
         {failed("SetAVTransportURI failed: HTTP 400 Bad Request")}},
        {"takes only standard metadata",
         [](const ControlRequest& r) {
             if (r.action == "SetAVTransportURI" &&
                 r.body.find(kUrlInStandardMetadata) == std::string::npos)
                 return FakeRenderer::fault(402, "Invalid Args");
             return FakeRenderer::ok(r.action);
         },
         0,
         {"Stop", "SetAVTransportURI", "SetAVTransportURI", "Play"},
         {}},
        {"takes only empty metadata",
         [](const ControlRequest& r) {
             if (r.action == "SetAVTransportURI" &&
                 r.body.find("<CurrentURIMetaData></CurrentURIMetaData>") == std::string::npos)
                 return FakeRenderer::fault(402, "Invalid Args");
             return FakeRenderer::ok(r.action);
         },
         0,
         {"Stop", "SetAVTransportURI", "SetAVTransportURI", "SetAVTransportURI", "Play"},
         {}},
        {"hangs up on metadata it cannot parse",
         [](const ControlRequest& r) {
             if (r.action == "SetAVTransportURI" &&
                 r.body.find("<CurrentURIMetaData></CurrentURIMetaData>") == std::string::npos)
                 return closeSilently();
             return FakeRenderer::ok(r.action);
         },
         // The first hang-up may be a stale connection: that form goes once more on a new one.
         0,
         {"Stop", "SetAVTransportURI", "SetAVTransportURI", "SetAVTransportURI",
          "SetAVTransportURI", "Play"},
         {},
         4},
        {"never answers SetAVTransportURI",
         [](const ControlRequest& r) {
             return r.action == "SetAVTransportURI" ? hold() : FakeRenderer::ok(r.action);
         },
         1,
         {"Stop", "SetAVTransportURI"},
         {failed("SetAVTransportURI failed: no answer from the renderer")}},
        {"refuses Play inside a 200, fault in its own segment",
         [](const ControlRequest& r) {
             return r.action == "Play"
                        ? splitAfterHead(FakeRenderer::fault(701, "Transition not available", 200))
                        : FakeRenderer::ok(r.action);
         },
         1,
         all,
         {failed("Play failed: error 701 (Transition not available)")}},
        {"closes after every answer",
         [](const ControlRequest& r) { return FakeRenderer::ok(r.action, true); },
         0,
         all,
         {},
         3},
        {"a NUL after every answer's body",
         [](const ControlRequest& r) {
             ControlReply x = FakeRenderer::ok(r.action);
             x.segments[0].push_back('\0');
             return x;
         },
         0,
         all,
         {},
         3},
        {"answers Stop twice, then refuses the URI",
         [](const ControlRequest& r) {
             if (r.action == "SetAVTransportURI")
                 return FakeRenderer::fault(714, "Illegal MIME-type");
             ControlReply x = FakeRenderer::ok(r.action);
             x.segments[0] += x.segments[0];
             return x;
         },
         1,
         setUriThrice,
         {failed("SetAVTransportURI failed: error 714 (Illegal MIME-type)")},
         2},
        {"no length, and the connection left open",
         [](const ControlRequest& r) { return withoutLength(FakeRenderer::ok(r.action)); },
         0,
         all,
         {},
         3},
        {"drops the connection after Stop without saying so",
         [](const ControlRequest& r) {
             ControlReply x = FakeRenderer::ok(r.action);
             if (r.action == "Stop") x.then = ControlReply::Then::Close;
             return x;
         },
         0,
         all,
         {},
         2},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRenderer renderer(c.script);
        ASSERT_NE(renderer.port(), 0);
        ui::MemoryUi ui;
        RecordRef record = rendererRecord(renderer.port());
        const int users = net::networkingUsers();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(pushToRenderer(ui, *record.get(), kUrl, quick()), c.result);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // At most one time-out of 500 ms per case, plus the fake's pauses.
        EXPECT_LT(elapsed, std::chrono::seconds(3));
        EXPECT_EQ(renderer.actions(), c.actions);
        EXPECT_EQ(renderer.connections(), c.connections);
        EXPECT_TRUE(renderer.waitClientClosedAll(2000)) << "a connection was left open";
        EXPECT_EQ(net::networkingUsers(), users);
        const auto messages = ui.messages();
        ASSERT_EQ(messages.size(), c.messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_EQ(messages[i].text, c.messages[i].text);
            EXPECT_EQ(messages[i].caption, c.messages[i].caption);
            EXPECT_EQ(messages[i].owner, c.messages[i].owner);
        }
    }
}

TEST(PushToRenderer, SendsExactlyTheBuiltRequests) {
    FakeRenderer renderer([](const ControlRequest& r) {
        if (r.action == "SetAVTransportURI" &&
            r.body.find(kUrlInStandardMetadata) == std::string::npos)
            return FakeRenderer::fault(402, "Invalid Args");
        return FakeRenderer::ok(r.action);
    });
    ui::MemoryUi ui;
    RecordRef record = rendererRecord(renderer.port());
    const PushItem item{kUrl, "Tom & \"Jerry\"", mediaTypeForName("movie.mp4")};
    ASSERT_EQ(pushToRenderer(ui, *record.get(), item, quick()), 0);
    const std::string host = "127.0.0.1:" + std::to_string(renderer.port());
    const auto requests = renderer.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].head + requests[0].body, buildStopRequest(kPath, host));
    for (std::size_t i : {1u, 2u}) {
        const MetadataForm form = i == 1 ? MetadataForm::Compact : MetadataForm::Standard;
        EXPECT_EQ(
            requests[i].head + requests[i].body,
            buildSetUriRequest(kPath, host, buildSetUriBody(kUrl, item.title, item.type, form)));
    }
    EXPECT_EQ(requests[3].head + requests[3].body, buildPlayRequest(kPath, host));
}

TEST(PushToRenderer, PlainUrlIsNotSentTwiceInTheSameForm) {
    FakeRenderer renderer([](const ControlRequest& r) {
        return r.action == "SetAVTransportURI" ? FakeRenderer::fault(716, "Resource not found")
                                               : FakeRenderer::ok(r.action);
    });
    ui::MemoryUi ui;
    RecordRef record = rendererRecord(renderer.port());
    // A URL alone is titled and typed by its own path.
    EXPECT_EQ(pushToRenderer(ui, *record.get(), "http://h/a.mp4", quick()), 1);
    const auto requests = renderer.requests();
    ASSERT_EQ(requests.size(), 3u);
    const MediaType mp4 = mediaTypeForName("a.mp4");
    EXPECT_EQ(requests[1].body,
              buildSetUriBody("http://h/a.mp4", "a.mp4", mp4, MetadataForm::Compact));
    EXPECT_EQ(requests[2].body,
              buildSetUriBody("http://h/a.mp4", "a.mp4", mp4, MetadataForm::Empty));
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].text, "SetAVTransportURI failed: error 716 (Resource not found)");
}

TEST(PushToRenderer, RefusedConnectionGivesMinusOneAndNoMessage) {
    // A port that was just free: nothing listens there now.
    const std::uint16_t port = loopback::freePort(false);
    ASSERT_NE(port, 0);
    ui::MemoryUi ui;
    RecordRef record = rendererRecord(port);
    EXPECT_EQ(pushToRenderer(ui, *record.get(), kUrl, quick()), -1);
    EXPECT_TRUE(ui.messages().empty());
    EXPECT_EQ(net::networkingUsers(), 0);

    // A record whose address never arrived is no renderer either.
    RecordRef noAddress = RecordRef::adopt(DeviceRecord::create());
    noAddress->setControlPath(kPath);
    EXPECT_EQ(pushToRenderer(ui, *noAddress.get(), kUrl, quick()), -1);
    EXPECT_TRUE(ui.messages().empty());
}

// A renderer whose description gave no control URL gets no request at all: an empty target
// would only be answered 400. The user learns why.
TEST(PushToRenderer, NoControlAddressSendsNothingAndSaysSo) {
    fake::FakeRenderer renderer([](const fake::ControlRequest& r) {
        return fake::FakeRenderer::ok(r.action);
    });
    ui::MemoryUi ui;
    RecordRef record = rendererRecord(renderer.port());
    record->setControlPath("");
    EXPECT_EQ(pushToRenderer(ui, *record.get(), kUrl, quick()), 1);
    EXPECT_EQ(renderer.connections(), 0);
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(ui.messages()[0].text, texts::kNoControlAddress);
    EXPECT_EQ(ui.messages()[0].caption, std::string(texts::kFailed));
    EXPECT_EQ(ui.messages()[0].owner, ui::Owner::MainWindow);
}

// The push without a box hands back what the box would have said, and for a refused
// SetAVTransportURI or Play the renderer's answer itself, so a caller can tell a refusal
// (with its UPnP code) from a renderer that did not answer.
TEST(PushToRenderer, QuietPushHandsBackTheMessageAndTheRefusal) {
    fake::FakeRenderer refusing([](const fake::ControlRequest& r) {
        return r.action == "Play" ? FakeRenderer::fault(701, "Transition not available")
                                  : FakeRenderer::ok(r.action);
    });
    RecordRef record = rendererRecord(refusing.port());
    RendererPushOutcome outcome = pushToRendererQuietly(*record.get(), urlItem(kUrl), quick());
    EXPECT_EQ(outcome.result, 1);
    ASSERT_TRUE(outcome.message);
    EXPECT_EQ(outcome.message->text, "Play failed: error 701 (Transition not available)");
    EXPECT_EQ(outcome.message->caption, std::string(texts::kFailed));
    ASSERT_TRUE(outcome.failure);
    EXPECT_EQ(outcome.failure->kind, ControlFailure::Kind::Refused);
    EXPECT_EQ(outcome.failure->fault.errorCode, "701");

    // A Stop the renderer closes on is told, but is no answer to hand back.
    fake::FakeRenderer closing([](const fake::ControlRequest&) {
        ControlReply r;
        r.then = ControlReply::Then::Close;
        return r;
    });
    record = rendererRecord(closing.port());
    outcome = pushToRendererQuietly(*record.get(), urlItem(kUrl), quick());
    EXPECT_EQ(outcome.result, 1);
    ASSERT_TRUE(outcome.message);
    EXPECT_EQ(outcome.message->text, texts::kStopClosed);
    EXPECT_FALSE(outcome.failure);

    // Taken: nothing to tell.
    fake::FakeRenderer taking([](const fake::ControlRequest& r) { return FakeRenderer::ok(r.action); });
    record = rendererRecord(taking.port());
    outcome = pushToRendererQuietly(*record.get(), urlItem(kUrl), quick());
    EXPECT_EQ(outcome.result, 0);
    EXPECT_FALSE(outcome.message);
    EXPECT_FALSE(outcome.failure);
}

TEST(ControlFailure, MessagesNameTheActionAndTheRenderersError) {
    using Kind = ControlFailure::Kind;
    struct Row {
        ControlFailure failure;
        std::string text;
    };
    const std::vector<Row> rows = {
        {{Kind::Refused, 500, "Internal Server Error", {"714", "Illegal MIME-type", "UPnPError"}},
         "Play failed: error 714 (Illegal MIME-type)"},
        {{Kind::Refused, 500, "Internal Server Error", {"501", "", ""}}, "Play failed: error 501"},
        {{Kind::Refused, 200, "OK", {"", "Busy\r\nnow", ""}}, "Play failed: Busy  now"},
        {{Kind::Refused, 500, "Internal Server Error", {"", "", "boom"}},
         "Play failed: SOAP fault (boom)"},
        {{Kind::Refused, 404, "Not Found", {}}, "Play failed: HTTP 404 Not Found"},
        {{Kind::NoAnswer, 0, "", {}}, "Play failed: no answer from the renderer"},
        {{Kind::Closed, 0, "", {}}, "Play failed: the renderer closed the connection"},
        {{Kind::Unreachable, 0, "", {}}, "Play failed: the renderer cannot be reached"},
    };
    for (const Row& r : rows) EXPECT_EQ(describeControlFailure("Play", r.failure), r.text);
    EXPECT_EQ(messageSafe(std::string(400, 'x')), std::string(300, 'x') + "...");
    // A renderer's UTF-8 description is shown in the ANSI code page (GBK): 非法 -> GBK bytes.
    EXPECT_EQ(messageSafe("\xe9\x9d\x9e\xe6\xb3\x95\r\nMIME"), "\xb7\xc7\xb7\xa8  MIME");
}
