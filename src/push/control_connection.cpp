/*
 * Works out where each of a renderer's three control services takes requests, and carries control
 * requests to one of them over a single TCP connection. exchange hands each request to
 * sendAndRead, which reads the answer with readAnswer under one deadline. sendAndRead then
 * decides, from the answer and any bytes left after it, whether the connection can carry another
 * request. answered_ and ended_ hold that state from one exchange to the next, and reopen replaces
 * a connection that can carry no more. controlFailureOf turns how an exchange ended into a
 * ControlFailure.
 */
#include "push/control_connection.h"

#include <utility>

#include "common/deadline.h"

namespace {

ControlTarget targetOf(const DeviceFields& fields, const std::string& hostPort,
                       const std::string& path) {
    ControlTarget t;
    t.path = path;
    if (hostPort.empty()) {
        t.connectTo = HostAndPort{fields.ipAddress, fields.port};
        t.host = fields.hostPort;
    } else {
        t.connectTo = splitHostPort(hostPort);
        t.host = hostPort;
    }
    return t;
}

}  // namespace

ControlTarget avTransportTarget(const DeviceFields& fields) {
    return targetOf(fields, fields.controlHostPort, fields.controlPath);
}

ControlTarget renderingControlTarget(const DeviceFields& fields) {
    return targetOf(fields, fields.renderingControlHostPort, fields.renderingControlPath);
}

ControlTarget connectionManagerTarget(const DeviceFields& fields) {
    return targetOf(fields, fields.connectionManagerHostPort, fields.connectionManagerPath);
}

// The flags are reset first, so a reopened connection starts as one that has carried nothing. The
// first failing step (connect, send time-out, receive time-out) is returned, and the socket is
// closed then.
net::NetError ControlConnection::open(net::Socket socket) {
    socket_ = std::move(socket);
    answered_ = false;
    ended_ = false;
    net::NetError e = socket_.connect(endpoint_, timeouts_.connectMs);
    if (e == net::NetError::None) e = socket_.setSendTimeout(timeouts_.sendMs);
    if (e == net::NetError::None) e = socket_.setReceiveTimeout(timeouts_.answerMs);
    if (e != net::NetError::None) socket_.close();
    return e;
}

// The retry is made once, and only on a connection that had already carried an answer and then
// failed as Closed or SendFailed, which is how a renderer's dropped idle keep-alive shows. A fresh
// connection's failure is reported as it is.
ControlExchange ControlConnection::exchange(std::string_view request) {
    if (ended_ && !reopen()) return {ControlOutcome::Unreachable, {}};
    // Read before sendAndRead, which sets answered_ on success.
    const bool reused = answered_;
    ControlExchange x = sendAndRead(request);
    if (reused &&
        (x.outcome == ControlOutcome::Closed || x.outcome == ControlOutcome::SendFailed)) {
        if (!reopen()) return {ControlOutcome::Unreachable, {}};
        x = sendAndRead(request);
    }
    return x;
}

// open resets answered_, so a failure on the new connection is not retried a second time.
bool ControlConnection::reopen() {
    socket_.close();
    net::NetError e = net::NetError::None;
    net::Socket s = net::Socket::tcp(&e);
    if (!s.valid()) return false;
    return open(std::move(s)) == net::NetError::None;
}

ControlExchange ControlConnection::sendAndRead(std::string_view request) {
    ControlExchange x;
    if (!socket_.sendAll(request).ok()) {
        ended_ = true;
        x.outcome = ControlOutcome::SendFailed;
        return x;
    }
    x.outcome = readAnswer(x.answer);
    if (x.outcome == ControlOutcome::Answered) {
        answered_ = true;
        // Requests go one at a time, so bytes beyond this answer cannot be the next one's
        // answer: a NUL after the body, an answer sent twice. Line breaks are harmless;
        // anything else leaves the connection out of step, and the next request goes on a
        // new one.
        const std::string extra = x.answer.takeLeftover();
        // E.g. a leftover "\r\n" keeps the connection, while a leftover NUL or a second "HTTP/1.1
        // 200" ends it.
        ended_ =
            x.answer.connectionEnds() || extra.find_first_not_of("\r\n") != std::string::npos;
    } else {
        // What is left on a connection after a failed answer cannot be trusted.
        ended_ = true;
    }
    return x;
}

// One deadline covers the whole answer, so a renderer sending a few bytes at a time cannot stretch
// the wait beyond answerMs; each wait gets only the time still left.
ControlOutcome ControlConnection::readAnswer(HttpAnswerReader& answer) {
    const Deadline deadline = Deadline::in(timeouts_.answerMs);
    HttpAnswerReader::State state = HttpAnswerReader::State::NeedMore;
    char buffer[4096];
    while (state == HttpAnswerReader::State::NeedMore) {
        const int left = deadline.msLeft();
        if (left <= 0) return ControlOutcome::NoAnswer;
        const net::NetError wait = socket_.waitReadable(left);
        if (wait == net::NetError::TimedOut) return ControlOutcome::NoAnswer;
        if (wait != net::NetError::None) return ControlOutcome::Unreadable;
        const net::IoResult r = socket_.receive(buffer, sizeof buffer);
        if (r.error == net::NetError::Closed) {
            // finish lets the reader complete an answer that ends with the connection. Nothing at
            // all received gives Closed, which exchange may retry; a partial answer gives
            // Unreadable.
            state = answer.finish();
            if (state == HttpAnswerReader::State::NeedMore && answer.empty())
                return ControlOutcome::Closed;
            break;
        }
        if (r.error == net::NetError::TimedOut) return ControlOutcome::NoAnswer;
        if (!r.ok()) return ControlOutcome::Unreadable;
        state = answer.feed(std::string_view(buffer, r.bytes));
    }
    return state == HttpAnswerReader::State::Complete ? ControlOutcome::Answered
                                                      : ControlOutcome::Unreadable;
}

// An accepted answer yields a default ControlFailure (kind Refused, status 0). Answered is not in
// the table, and each other outcome maps to the kind of the same name.
ControlFailure controlFailureOf(const ControlExchange& x) {
    if (x.outcome == ControlOutcome::Answered) {
        return judgeControlAnswer(x.answer).value_or(ControlFailure{});
    }
    // An exchange that ended without an answer fails as it ended.
    static constexpr std::pair<ControlOutcome, ControlFailure::Kind> kFailureKinds[] = {
        {ControlOutcome::Closed, ControlFailure::Kind::Closed},
        {ControlOutcome::NoAnswer, ControlFailure::Kind::NoAnswer},
        {ControlOutcome::Unreadable, ControlFailure::Kind::Unreadable},
        {ControlOutcome::SendFailed, ControlFailure::Kind::SendFailed},
        {ControlOutcome::Unreachable, ControlFailure::Kind::Unreachable},
    };
    ControlFailure f;
    for (const auto& [outcome, kind] : kFailureKinds)
        if (outcome == x.outcome) f.kind = kind;
    return f;
}
