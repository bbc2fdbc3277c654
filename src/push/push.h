#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/device_record.h"
#include "http/answer_reader.h"
#include "push/push_item.h"
#include "push/soap_answer.h"
#include "ui/ui.h"

// How long a push waits for a receiver, in milliseconds. Every wait is bounded: a receiver
// that accepts and then says nothing costs these, never more.
struct PushTimeouts {
    int connectMs = 5000;
    int sendMs = 5000;
    // One control answer, head and body. Renderers check the media URL before answering
    // SetAVTransportURI or Play, which takes a TV a few seconds.
    int answerMs = 10000;
    // A Whisperplay receiver's answer after the call; silence here is not a failure.
    int whisperplayAnswerMs = 3000;
};

// Makes a UPnP AVTransport renderer play the item: Stop, SetAVTransportURI (the item's URL,
// described by its title and type) and Play over one connection (a new one only where the
// renderer closes it after an answer) to its control endpoint, which may be another host or
// port than its description's. Returns 0 when the renderer took all three, 1 after a failure
// told to the user in a message box (among them a renderer whose description gave no control
// URL: it is sent nothing), and -1 when the renderer cannot be reached (no message).
int pushToRenderer(ui::Ui& ui, const DeviceRecord& record, const PushItem& item,
                   const PushTimeouts& timeouts = {});

// Why a control request did not go through, as far as the renderer's answer tells.
struct ControlFailure {
    enum class Kind {
        Refused,      // an error status or a UPnP fault
        NoAnswer,     // nothing within the time-out
        Closed,       // the renderer closed the connection without answering
        Unreadable,   // the answer was not HTTP, or the connection broke while reading it
        Unreachable,  // a new connection for the request could not be made
        SendFailed,
    };
    Kind kind = Kind::Refused;
    int httpStatus = 0;
    std::string httpReason;
    UpnpFault fault;  // empty fields when the answer carried none
};

// How a push to a renderer ended, for callers that tell the user their own way.
struct RendererPushOutcome {
    int result = 0;  // as pushToRenderer returns it
    // What pushToRenderer shows in a message box; empty when it shows none.
    std::optional<ui::MessageBoxCall> message;
    // The renderer's answer when SetAVTransportURI or Play went wrong (refused, unanswered).
    std::optional<ControlFailure> failure;
};

// pushToRenderer without the message box: the outcome says what it would have shown.
RendererPushOutcome pushToRendererQuietly(const DeviceRecord& record, const PushItem& item,
                                          const PushTimeouts& timeouts = {});

// The same for a URL with nothing known about it but itself.
inline int pushToRenderer(ui::Ui& ui, const DeviceRecord& record, std::string_view url,
                          const PushTimeouts& timeouts = {}) {
    return pushToRenderer(ui, record, urlItem(url), timeouts);
}

// Makes a Whisperplay receiver play url: the Whisperlink head and the setMediaSource call,
// then the half-close, then a short look at the receiver's answer. Returns 0 when the call
// was sent and not refused; 1 when it could not be sent (silently) or the receiver refused it
// (told in a message box).
int pushToWhisperplay(ui::Ui& ui, const DeviceRecord& record, std::string_view url,
                      const PushTimeouts& timeouts = {});

// Judges one control answer: a failure when its status is not 2xx or it carries a fault,
// which renderers also send inside a 200.
std::optional<ControlFailure> judgeControlAnswer(const HttpAnswerReader& answer);

// The message text that tells the user why action failed, e.g.
// "SetAVTransportURI failed: error 714 (Illegal MIME-type)".
std::string describeControlFailure(std::string_view action, const ControlFailure& failure);

// Text from a peer made fit for a message box: control characters become blanks, and the
// text is cut to a length a box can show.
std::string messageSafe(std::string_view text);
