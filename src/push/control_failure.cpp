/*
 * Turns a renderer's control answer, or an exchange that got none, into text for the user.
 * judgeControlAnswer decides whether an answer is a refusal. describeControlFailure words any
 * ControlFailure. messageSafe converts each piece of peer text before it goes into that wording.
 */
#include "push/control_failure.h"

#include "common/utf.h"
#include "platform/codepage.h"

// E.g. a 200 carrying a UPnP fault and a 500 without one both become Refused with that status;
// only a 2xx without a fault passes.
std::optional<ControlFailure> judgeControlAnswer(const HttpAnswerReader& answer) {
    std::optional<UpnpFault> fault = readUpnpFault(answer.body());
    const bool ok = answer.status() >= 200 && answer.status() < 300;
    if (ok && !fault) return std::nullopt;
    ControlFailure f;
    f.kind = ControlFailure::Kind::Refused;
    f.httpStatus = answer.status();
    f.httpReason = answer.reason();
    if (fault) f.fault = *fault;
    return f;
}

// The cut to 300 is made in UTF-16 units before the conversion, and control characters are
// replaced there as well, so multibyte UTF-8 characters are never split by either step. The "..."
// is added after the conversion and is not counted in the 300.
std::string messageSafe(std::string_view text) {
    constexpr std::size_t kMax = 300;
    // Peers write UTF-8; message boxes show the ANSI code page.
    std::u16string wide = codepage::toUtf16(text, codepage::CodePage::Utf8);
    const bool cut = wide.size() > kMax;
    if (cut) wide.resize(cutUtf16(wide, kMax).size());
    for (char16_t& c : wide)
        if (c < 0x20 || c == 0x7F) c = u' ';
    std::string out = codepage::fromUtf16(wide, codepage::CodePage::Ansi);
    if (cut) out += "...";
    return out;
}

// A refusal is worded from the most specific text present: UPnP error code (with its description),
// then description alone, then SOAP faultString, then HTTP status. E.g. a 500 "Internal Server
// Error" without a fault gives "Play failed: HTTP 500 Internal Server Error".
std::string describeControlFailure(std::string_view action, const ControlFailure& failure) {
    std::string text(action);
    text.append(" failed: ");
    switch (failure.kind) {
        case ControlFailure::Kind::Refused: {
            const UpnpFault& f = failure.fault;
            if (!f.errorCode.empty()) {
                text.append("error ").append(messageSafe(f.errorCode));
                if (!f.errorDescription.empty())
                    text.append(" (").append(messageSafe(f.errorDescription)).append(")");
            } else if (!f.errorDescription.empty()) {
                text += messageSafe(f.errorDescription);
            } else if (!f.faultString.empty()) {
                text.append("SOAP fault (").append(messageSafe(f.faultString)).append(")");
            } else {
                text += "HTTP ";
                text += std::to_string(failure.httpStatus);
                if (!failure.httpReason.empty()) text.append(" ").append(messageSafe(failure.httpReason));
            }
            break;
        }
        case ControlFailure::Kind::NoAnswer:
            text += "no answer from the renderer";
            break;
        case ControlFailure::Kind::Closed:
            text += "the renderer closed the connection";
            break;
        case ControlFailure::Kind::Unreadable:
            text += "the renderer's answer could not be read";
            break;
        case ControlFailure::Kind::Unreachable:
            text += "the renderer cannot be reached";
            break;
        case ControlFailure::Kind::SendFailed:
            text += "the request could not be sent";
            break;
    }
    return text;
}
