// CTest label: threads
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/texts.h"
#include "platform/socket.h"
#include "push/push.h"
#include "push/whisperlink.h"
#include "support/fake_renderer.h"
#include "support/fake_whisperplay.h"
#include "support/loopback.h"
#include "ui/memory_ui.h"

using fake::FakeWhisperplay;

namespace {

RecordRef receiverRecord(std::uint16_t port) {
    return fake::loopbackDevice(DEVICE_KIND_WHISPERPLAY, port);
}

// The 400 ms answer wait is what the silent, held-open case runs into. That keeps it under the
// 2000 ms bound in AnswersOfReceivers, while every case that gets an answer must return before 350
// ms.
PushTimeouts quick() {
    PushTimeouts t;
    t.connectMs = 2000;
    t.sendMs = 2000;
    t.whisperplayAnswerMs = 400;
    return t;
}

// Four bytes with the most significant first: 14 gives 00 00 00 0E.
std::string be32(std::size_t v) {
    std::string s;
    for (int shift : {24, 16, 8, 0}) s.push_back(static_cast<char>((v >> shift) & 0xFF));
    return s;
}

// Builds a strict Thrift binary message: three header bytes, the type byte, the length 14 and the
// name setMediaSource, sequence id 1, the given fields, then a zero stop byte.
std::string thriftMessage(int type, const std::string& fields) {
    return std::string("\x80\x01\x00", 3) + static_cast<char>(type) + be32(14) + "setMediaSource" +
           be32(1) + fields + std::string(1, '\0');
}

// An exception message (type 3) whose field 1 is a string holding the text.
std::string thriftException(const std::string& message) {
    return thriftMessage(3, std::string("\x0b\x00\x01", 3) + be32(message.size()) + message);
}

}  // namespace

TEST(PushToWhisperplay, SendsTheHeadTheFrameAndTheHalfClose) {
    FakeWhisperplay receiver({});
    ui::MemoryUi ui;
    RecordRef record = receiverRecord(receiver.port());
    // Read before the push so the last check can show that the push left the networking user count
    // as it found it.
    const int users = net::networkingUsers();
    // The & must reach the receiver as &amp;, so the frame grows by four bytes, which the size
    // check below counts in.
    const std::string url = "http://10.0.0.5:11661/a&b.mp4\n";
    EXPECT_EQ(pushToWhisperplay(ui, *record.get(), url, quick()), 0);
    // Waiting for the half-close first means the fake holds every byte before received() is
    // compared.
    ASSERT_TRUE(receiver.waitHalfClose(2000));
    const std::string frame = buildWhisperlinkFrame(url);
    EXPECT_EQ(receiver.received(), std::string(WHISPERLINK_HEAD) + frame);
    EXPECT_EQ(frame.size(), 291u + std::string("http://10.0.0.5:11661/a&amp;b.mp4\n").size());
    EXPECT_TRUE(ui.messages().empty());
    EXPECT_EQ(net::networkingUsers(), users);
}

TEST(PushToWhisperplay, AnswersOfReceivers) {
    struct Case {
        const char* name;
        std::string answer;  // what the receiver sends after the half-close
        bool closeAfter;
        int result;
        std::string message;  // empty: none
        // True only for the silent, held-open case, which may run until the answer timeout; all
        // other cases must end early.
        bool waitsFullTime;
    };
    // A void reply to setMediaSource, carrying no fields.
    const std::string accepted = thriftMessage(2, "");
    std::vector<Case> cases;
    cases.push_back({"silence, then close", "", true, 0, "", false});
    cases.push_back({"silence, connection held", "", false, 0, "", true});
    cases.push_back({"HTTP 200 and a reply, held open", "HTTP/1.0 200 OK\r\n\r\n" + accepted, false,
                     0, "", false});
    cases.push_back(
        {"HTTP 200 and an exception",
         "HTTP/1.0 200 OK\r\n\r\n" + thriftException("Permission denied for this sender"), false, 1,
         "setMediaSource failed: Permission denied for this sender", false});
    cases.push_back({"HTTP error status", "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
                     false, 1, "setMediaSource failed: HTTP 403 Forbidden", false});
    cases.push_back({"HTTP error with a text, then close",
                     "HTTP/1.0 503 Service Unavailable\r\n\r\nreceiver busy", true, 1,
                     "setMediaSource failed: HTTP 503 Service Unavailable: receiver busy", false});
    cases.push_back({"a bare Thrift exception", thriftException("busy"), true, 1,
                     "setMediaSource failed: busy", false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWhisperplay receiver({c.answer, c.closeAfter});
        ui::MemoryUi ui;
        RecordRef record = receiverRecord(receiver.port());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(pushToWhisperplay(ui, *record.get(), "http://h/v.mp4", quick()), c.result);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // No case may take as long as the connect or send timeouts.
        EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
        if (!c.waitsFullTime) {
            EXPECT_LT(elapsed, std::chrono::milliseconds(350));
        }
        // The half-close is sent whatever the receiver answers.
        EXPECT_TRUE(receiver.waitHalfClose(2000));
        const auto messages = ui.messages();
        if (c.message.empty()) {
            EXPECT_TRUE(messages.empty());
        } else {
            // A refusal shows exactly one message, with the failed caption and the main window as
            // owner.
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].text, c.message);
            EXPECT_EQ(messages[0].caption, std::string(texts::kFailed));
            EXPECT_EQ(messages[0].owner, ui::Owner::MainWindow);
        }
    }
}

TEST(PushToWhisperplay, UnreachableReceiverGivesOneAndNoMessage) {
    // A port with nothing listening on it; zero is rejected before the record is built.
    const std::uint16_t port = loopback::freePort(false);
    ASSERT_NE(port, 0);
    ui::MemoryUi ui;
    RecordRef record = receiverRecord(port);
    EXPECT_EQ(pushToWhisperplay(ui, *record.get(), "http://h/v.mp4", quick()), 1);
    EXPECT_TRUE(ui.messages().empty());
    // A connection that never came up still leaves no networking user held.
    EXPECT_EQ(net::networkingUsers(), 0);
}
