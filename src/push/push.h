#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/device_record.h"
#include "http/answer_reader.h"
#include "push/control_failure.h"
#include "push/push_item.h"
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
