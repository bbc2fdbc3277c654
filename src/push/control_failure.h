#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/answer_reader.h"
#include "push/soap_answer.h"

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

// Judges one control answer: a failure when its status is not 2xx or it carries a fault,
// which renderers also send inside a 200.
std::optional<ControlFailure> judgeControlAnswer(const HttpAnswerReader& answer);

// The message text that tells the user why action failed, e.g.
// "SetAVTransportURI failed: error 714 (Illegal MIME-type)".
std::string describeControlFailure(std::string_view action, const ControlFailure& failure);

// Text from a peer made fit for a message box: control characters become blanks, and the
// text is cut to a length a box can show.
std::string messageSafe(std::string_view text);
