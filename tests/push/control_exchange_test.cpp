// CTest label: threads
#include "push/control_exchange.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/fake_renderer.h"
#include "support/loopback.h"

using fake::ControlReply;
using fake::ControlRequest;
using fake::FakeRenderer;

namespace {

// The control path that every AVTransport request in these tests is addressed to unless a test
// passes another; kSoundPath is the separate RenderingControl endpoint used in the per-service
// test.
constexpr char kTransportPath[] = "/AVTransport/ctl";
constexpr char kSoundPath[] = "/RenderingControl/ctl";

// The answer wait is kept short so the silent-renderer test finishes quickly. Its timing bounds
// (at least 350 ms, under 3000 ms) sit around these 400 ms. Connect and send get 2000 ms each,
// which the loopback renderer never comes close to needing.
PushTimeouts quick() {
    PushTimeouts t;
    t.connectMs = 2000;
    t.sendMs = 2000;
    t.answerMs = 400;
    return t;
}

// connectTo is where the socket goes, and host is the text written into the Host header. On
// loopback both name the same port, so a test can check either one against the fake renderer.
ControlTarget loopbackTarget(std::uint16_t port, const std::string& path = kTransportPath) {
    ControlTarget t;
    t.connectTo = HostAndPort{"127.0.0.1", port};
    t.host = "127.0.0.1:" + std::to_string(port);
    t.path = path;
    return t;
}

// The position answer of a small open-source renderer, as it sends it.
const std::string kPositionBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<s:Envelope "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
    "<u:GetPositionInfoResponse xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
    "<Track>1</Track><TrackDuration>0:00:10</TrackDuration><TrackMetaData></TrackMetaData>"
    "<TrackURI>http://10.0.0.5:11661/k/a.mp4</TrackURI><RelTime>0:00:02</RelTime>"
    "<AbsTime>0:00:02</AbsTime><RelCount>2147483647</RelCount><AbsCount>2147483647</AbsCount>"
    "</u:GetPositionInfoResponse></s:Body></s:Envelope>\n";

}  // namespace

// A full round trip: the bytes the renderer received must equal the built request, with head and
// body joined. RelTime 0:00:02 and TrackDuration 0:00:10 in the answer must come out as 2 and 10
// seconds.
TEST(ControlExchange, SendsTheBuiltRequestAndReadsTheAnswer) {
    FakeRenderer renderer([](const ControlRequest&) {
        ControlReply r;
        r.segments = {fake::httpAnswer(200, "OK", kPositionBody)};
        return r;
    });
    ASSERT_NE(renderer.port(), 0);
    const ControlTarget target = loopbackTarget(renderer.port());
    const std::string request = getPositionInfoRequest(target.path, target.host);

    // On failure the message prints the failure kind as its integer, because the enum has no
    // printer.
    const ControlResult r = sendControlRequest(target, request, quick());
    ASSERT_TRUE(r.ok()) << static_cast<int>(r.failure->kind);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, kPositionBody);
    const PositionInfo position = readPositionInfo(r.body);
    EXPECT_EQ(position.positionSeconds, 2);
    EXPECT_EQ(position.durationSeconds, 10);

    const auto received = renderer.requests();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].head + received[0].body, request);
    // Once the answer has been read, the client side must close the socket; waitClientClosedAll
    // fails if any accepted connection is still open after 2000 ms.
    EXPECT_TRUE(renderer.waitClientClosedAll(2000)) << "the connection was left open";
}

// A SOAP fault with error 701 must come back as Refused. The HTTP status, the fault's code and
// description, and the raw body must all be kept on the result.
TEST(ControlExchange, AFaultIsARefusalWithItsCodeAndTheAnswerKept) {
    FakeRenderer renderer([](const ControlRequest&) {
        return FakeRenderer::fault(701, "Transition not available");
    });
    ASSERT_NE(renderer.port(), 0);
    const ControlTarget target = loopbackTarget(renderer.port());

    const ControlResult r = sendControlRequest(target, pauseRequest(target.path, target.host), quick());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure->kind, ControlFailure::Kind::Refused);
    EXPECT_EQ(r.failure->httpStatus, 500);
    EXPECT_EQ(r.failure->fault.errorCode, "701");
    EXPECT_EQ(r.failure->fault.errorDescription, "Transition not available");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("<errorCode>701</errorCode>"), std::string::npos);
}

// The renderer reads the request and then never answers. The exchange must give up after the
// answer wait and report NoAnswer with status 0, since no status line ever arrived.
TEST(ControlExchange, ASilentRendererCostsTheAnswerTimeOutAndNoMore) {
    FakeRenderer renderer([](const ControlRequest&) {
        ControlReply r;
        r.then = ControlReply::Then::HoldSilently;
        return r;
    });
    ASSERT_NE(renderer.port(), 0);
    const ControlTarget target = loopbackTarget(renderer.port());

    const auto start = std::chrono::steady_clock::now();
    const ControlResult r = sendControlRequest(target, stopRequest(target.path, target.host), quick());
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure->kind, ControlFailure::Kind::NoAnswer);
    EXPECT_EQ(r.status, 0);
    // The lower bound is 50 ms under answerMs to allow for timer slack. The upper bound shows that
    // no retry or second wait is added.
    EXPECT_GE(took, std::chrono::milliseconds(350));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    // Seeing "Stop" proves that the request was fully delivered before the silence, so the wait
    // measured is the answer wait and not a connect or send wait.
    EXPECT_EQ(renderer.actions(), std::vector<std::string>{"Stop"});
    EXPECT_TRUE(renderer.waitClientClosedAll(2000)) << "the connection was left open";
}

TEST(ControlExchange, NoRendererOrNoEndpointIsUnreachable) {
    // A port with no listener refuses the connection, which must map to Unreachable.
    const ControlTarget refused = loopbackTarget(loopback::freePort(false));
    const ControlResult r = sendControlRequest(refused, stopRequest(refused.path, refused.host), quick());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.failure->kind, ControlFailure::Kind::Unreachable);

    // An empty path, or an address that is not a numeric IP, must also give Unreachable. This
    // holds even with an empty request text, so these targets are rejected without a usable
    // request.
    ControlTarget noPath = refused;
    noPath.path.clear();
    EXPECT_EQ(sendControlRequest(noPath, "", quick()).failure->kind,
              ControlFailure::Kind::Unreachable);
    ControlTarget noAddress = refused;
    noAddress.connectTo.address = "tv.local";
    EXPECT_EQ(sendControlRequest(noAddress, "", quick()).failure->kind,
              ControlFailure::Kind::Unreachable);
}

TEST(ControlExchange, EachServiceGoesToItsOwnEndpointOfTheRecord) {
    FakeRenderer transport([](const ControlRequest& r) { return FakeRenderer::ok(r.action); });
    FakeRenderer sound([](const ControlRequest&) {
        ControlReply r;
        r.segments = {fake::httpAnswer(
            200, "OK",
            "<s:Envelope><s:Body><u:GetVolumeResponse xmlns:u=\"urn:schemas-upnp-org:service:"
            "RenderingControl:1\"><CurrentVolume>42</CurrentVolume></u:GetVolumeResponse>"
            "</s:Body></s:Envelope>")};
        return r;
    });
    ASSERT_NE(transport.port(), 0);
    ASSERT_NE(sound.port(), 0);
    // The AVTransport endpoint is the description address and port. RenderingControl gets its own
    // host:port and path, pointing at the second fake renderer.
    RecordRef record = RecordRef::adopt(DeviceRecord::create());
    record->setIpAddress("127.0.0.1");
    record->setPort(transport.port());
    record->setHostPort("127.0.0.1:" + std::to_string(transport.port()));
    record->setControlPath(kTransportPath);
    record->setRenderingControl("127.0.0.1:" + std::to_string(sound.port()), kSoundPath);
    const DeviceFields fields = record->snapshot();

    const ControlResult volume = runControlAction(
        fields, RendererService::RenderingControl, "GetVolume",
        {{"InstanceID", "0"}, {"Channel", "Master"}}, quick());
    ASSERT_TRUE(volume.ok());
    EXPECT_EQ(readVolume(volume.body), 42);
    const auto soundRequests = sound.requests();
    ASSERT_EQ(soundRequests.size(), 1u);
    // renderingControlTarget must yield the same path and Host that runControlAction used, so a
    // GetVolume request built from it matches the received bytes exactly.
    const ControlTarget soundTarget = renderingControlTarget(fields);
    EXPECT_EQ(soundRequests[0].head + soundRequests[0].body,
              getVolumeRequest(soundTarget.path, soundTarget.host));

    // Without an endpoint of its own, AVTransport is at the description's address.
    const ControlResult pause = runControlAction(fields, RendererService::AVTransport, "Pause",
                                                 {{"InstanceID", "0"}}, quick());
    EXPECT_TRUE(pause.ok());
    // With no AVTransport endpoint set on the record, Pause must go to the first renderer, and its
    // Host header must be the record's host:port.
    EXPECT_EQ(transport.actions(), std::vector<std::string>{"Pause"});
    ASSERT_EQ(transport.requests().size(), 1u);
    EXPECT_EQ(fake::headerValue(transport.requests()[0].head, "Host"),
              "127.0.0.1:" + std::to_string(transport.port()));
}

// What a renderer's ConnectionManager answer makes of the question whether it plays HLS.
TEST(HlsSinkQuery, AnswersFaultsAndSilence) {
    // Each case pairs a ConnectionManager reply with the HlsSink verdict askHlsSink must reach. An
    // empty Sink list counts as Unknown, not DoesNotPlay.
    struct {
        const char* what;
        ControlReply reply;
        HlsSink expected;
    } cases[] = {
        {"a Sink list with an HLS type",
         FakeRenderer::answer("GetProtocolInfo",
                              "<Source></Source><Sink>http-get:*:video/mp4:*,"
                              "http-get:*:application/vnd.apple.mpegurl:*</Sink>",
                              "ConnectionManager"),
         HlsSink::Plays},
        {"a Sink list without one",
         FakeRenderer::answer("GetProtocolInfo",
                              "<Source></Source><Sink>http-get:*:video/mp2t:*</Sink>",
                              "ConnectionManager"),
         HlsSink::DoesNotPlay},
        {"an empty Sink list says nothing",
         FakeRenderer::answer("GetProtocolInfo", "<Source></Source><Sink></Sink>",
                              "ConnectionManager"),
         HlsSink::Unknown},
        {"a fault", FakeRenderer::fault(401, "Invalid Action"), HlsSink::Unknown},
        {"silence", ControlReply{{}, 0, ControlReply::Then::HoldSilently}, HlsSink::Unknown},
    };
    for (auto& c : cases) {
        // The lambda holds c by reference. This is valid because the renderer is destroyed at the
        // end of the same iteration.
        FakeRenderer renderer([&](const ControlRequest&) { return c.reply; });
        ASSERT_NE(renderer.port(), 0);
        RecordRef record = fake::loopbackDevice(DEVICE_KIND_AVTRANSPORT, renderer.port(), kTransportPath);
        // An empty host here means the record's own host:port, as the request check below shows:
        // it compares against getProtocolInfoRequest built with record->hostPort().
        record->setConnectionManager("", "/ConnectionManager/ctl");
        EXPECT_EQ(askHlsSink(record->snapshot(), quick()), c.expected) << c.what;
        const auto received = renderer.requests();
        // Exactly one request per case, including the fault and silence cases, so a failed
        // question is not sent again.
        ASSERT_EQ(received.size(), 1u) << c.what;
        EXPECT_EQ(received[0].head + received[0].body,
                  getProtocolInfoRequest("/ConnectionManager/ctl", record->hostPort()))
            << c.what;
    }
}

// Without a ConnectionManager endpoint the answer is Unknown, and connections() of 0 shows that no
// socket was even opened.
TEST(HlsSinkQuery, NoConnectionManagerIsUnknownAndNothingIsSent) {
    FakeRenderer renderer([](const ControlRequest&) { return FakeRenderer::ok("GetProtocolInfo"); });
    RecordRef record = fake::loopbackDevice(DEVICE_KIND_AVTRANSPORT, renderer.port(), kTransportPath);
    EXPECT_EQ(askHlsSink(record->snapshot(), quick()), HlsSink::Unknown);
    EXPECT_EQ(renderer.connections(), 0);
}

// A record is asked once: a push and the search asking at the same time send one request,
// and the one that did not ask sees Asking until the answer is in.
TEST(HlsSinkQuery, ARecordIsAskedOnceAndKeepsTheAnswer) {
    FakeRenderer renderer([](const ControlRequest&) {
        return FakeRenderer::answer("GetProtocolInfo", "<Sink>http-get:*:video/mp2t:*</Sink>",
                                    "ConnectionManager");
    });
    RecordRef record = fake::loopbackDevice(DEVICE_KIND_AVTRANSPORT, renderer.port(), kTransportPath);
    record->setConnectionManager("", "/cm");
    // A fresh record starts at NotAsked. learnHlsSink moves it through Asking to the answer.
    EXPECT_EQ(record->hlsSink(), HlsSink::NotAsked);
    HlsSink first = HlsSink::NotAsked;
    // first is written on the other thread. It is read only after join(), which orders the write
    // before the reads.
    std::thread asker([&] { first = learnHlsSink(*record, quick()); });
    const HlsSink second = learnHlsSink(*record, quick());
    asker.join();
    // The one that asked has the answer; the other has it too or saw the question under way.
    EXPECT_TRUE(first == HlsSink::DoesNotPlay || second == HlsSink::DoesNotPlay);
    // Neither caller may see NotAsked or a value other than the real answer. The loser of the race
    // either waits for the answer or returns Asking.
    for (const HlsSink seen : {first, second})
        EXPECT_TRUE(seen == HlsSink::DoesNotPlay || seen == HlsSink::Asking) << static_cast<int>(seen);
    // A later call returns the stored answer, and the request count of 1 below shows it was not
    // asked again.
    EXPECT_EQ(learnHlsSink(*record, quick()), HlsSink::DoesNotPlay);
    EXPECT_EQ(record->hlsSink(), HlsSink::DoesNotPlay);
    EXPECT_EQ(renderer.requests().size(), 1u);
}
