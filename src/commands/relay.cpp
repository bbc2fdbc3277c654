/*
 * Builds the relay dispatch tables and the status-line text for relayed pushes.
 * unavailableRelayDispatch gives a dispatch whose start always fails and whose other callbacks do
 * nothing. programRelayDispatch wires the program's media session into the network relay. Devices
 * are keyed by host and port, and endRelayOf ends the relay under that key. Failure kinds map to
 * GBK words, which are converted to UTF-16 for the status line.
 */
#include "commands/relay.h"

#include "common/texts.h"
#include "common/texts_relay.h"
#include "common/utf.h"
#include "platform/codepage.h"
#include "server/media_session.h"

namespace {

// Text constants here are GBK bytes while status lines are UTF-16, so each one goes through this
// conversion.
std::u16string gbk(std::string_view text) {
    return codepage::toUtf16(text, codepage::CodePage::Gbk);
}

}  // namespace

RelayDispatch unavailableRelayDispatch() {
    RelayDispatch d;
    d.start = [](const relay::RelayRequest&,
                 relay::RelayEvents) -> std::variant<relay::RelayStarted, relay::RelayFailure> {
        // Kind Other with status 0 maps to the generic cannot-start words in relayFailureWords, so
        // this message never reaches the status line.
        return relay::RelayFailure{relay::FailureKind::Other, 0, "relay not available"};
    };
    d.endFor = [](std::string_view) {};
    d.endAll = [] {};
    d.originIsHls = [](const std::string&) { return false; };
    return d;
}

RelayDispatch relayDispatchFor(MediaSession& session) {
    return networkRelayDispatch(session);
}

RelayDispatch programRelayDispatch() {
    return relayDispatchFor(mediaSession);
}

// Two records with the same host and port share one key, so ending the relay for one ends it for
// the other.
std::string relayDeviceKey(const DeviceRecord& record) {
    return record.hostPort();
}

void endRelayOf(const RelayDispatch& relay, const RecordRef& record) {
    // An empty endFor or a null record makes this a no-op.
    if (relay.endFor && record) relay.endFor(relayDeviceKey(*record));
}

std::u16string relayingStatusLine(std::string_view channelName, std::string_view variant) {
    std::u16string line = gbk(texts::kStatusRelaying) + utf8ToUtf16(channelName);
    // An empty variant leaves the line as the prefix plus the channel name, with no trailing
    // space.
    if (!variant.empty()) {
        line.push_back(u' ');
        line.append(utf8ToUtf16(variant));
    }
    return line;
}

std::u16string relayFailedStatusLine(const relay::RelayFailure& failure) {
    return gbk(texts::kStatusRelayFailed) + gbk(relayFailureWords(failure.kind, failure.status));
}

relay::RelayFailure failureOf(const relay::RelayEvent& event) {
    return relay::RelayFailure{event.failure, event.status, event.message};
}

std::string relayFailureWords(relay::FailureKind kind, int status) {
    using K = relay::FailureKind;
    switch (kind) {
        case K::HttpStatus: {
            // The status picks a group: 403 gives the denied words, 502 the server-error words,
            // 418 the general HTTP words; the number is appended in each case.
            const char* words = status == 404 || status == 410   ? texts::kRelayNotFound
                                : status == 401 || status == 403 ? texts::kRelayDenied
                                : status >= 500 && status <= 599 ? texts::kRelayServerError
                                                                 : texts::kRelayHttpError;
            // （HTTP 404）
            return std::string(words) + "\xa3\xa8HTTP " + std::to_string(status) + "\xa3\xa9";
        }
        case K::NotHttp:
            return texts::kRelayNotHttp;
        case K::NotHls:
            return texts::kRelayNotHls;
        case K::BadPlaylist:
            return texts::kRelayBadPlaylist;
        case K::RedirectLoop:
            return texts::kRelayRedirectLoop;
        case K::TooLarge:
            return texts::kRelayTooLarge;
        case K::Unreachable:
            return texts::kRelayUnreachable;
        case K::TimedOut:
            return texts::kRelayTimedOut;
        case K::FetchFailed:
            return texts::kRelayFetchFailed;
        case K::SampleAes:
            return texts::kRelaySampleAes;
        case K::UnknownEncryption:
            return texts::kRelayUnknownEncryption;
        case K::KeyUnavailable:
            return texts::kRelayKeyUnavailable;
        case K::KeyInvalid:
            return texts::kRelayKeyInvalid;
        case K::StoppedUpdating:
            return texts::kRelayStoppedUpdating;
        case K::SegmentsFailing:
            return texts::kRelaySegmentsFailing;
        case K::Other:
            break;
    }
    // Other, and any kind not listed above, falls through to the generic words.
    return texts::kRelayCannotStart;
}
