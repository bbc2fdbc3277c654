/*
 * A scripted HTTP server in which an acceptor thread polls the listener every 100 ms and starts a
 * thread for each accepted connection. Each connection thread cuts the incoming bytes at the blank
 * line that ends a head, records the head with its connection index under the mutex, and sends
 * whatever the handler's Reply asks for. stop() sets the shared flag, joins the acceptor before
 * the connection threads, and then closes the listener.
 */
#include "support/fake_http.h"

#include <chrono>

#include "common/ipv4.h"
#include "support/loopback.h"

FakeHttpServer::FakeHttpServer(std::uint32_t address, Handler handler)
    : handler_(std::move(handler)), address_(address) {
    // A port of 0 means listening failed; no thread is started and valid() reports false.
    port_ = loopback::listenOnFreePort(listener_, address);
    if (port_ == 0) return;
    acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeHttpServer::~FakeHttpServer() {
    stop();
}

std::string FakeHttpServer::hostPort() const {
    return formatIpv4(address_) + ":" + std::to_string(port_);
}

void FakeHttpServer::stop() {
    stopping_ = true;
    // Joining the acceptor first means threads_ can no longer grow, so the swap below takes every
    // connection thread.
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    listener_.close();
}

std::vector<FakeHttpServer::Seen> FakeHttpServer::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

std::string FakeHttpServer::response(const std::string& body, const std::string& extraHead,
                                     const std::string& status) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extraHead + "\r\n" + body;
}

void FakeHttpServer::acceptLoop() {
    while (!stopping_) {
        if (listener_.waitReadable(100) != net::NetError::None) continue;
        net::Socket connection;
        if (listener_.accept(&connection) != net::NetError::None) continue;
        // Indices follow acceptance order from 0 and become Seen::connection.
        const int index = connections_++;
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back(
            [this, c = std::move(connection), index]() mutable { serve(std::move(c), index); });
    }
}

void FakeHttpServer::serve(net::Socket connection, int index) {
    connection.setSendTimeout(2000);
    std::string pending;
    char buffer[2048];
    // Each connection lives at most 30 seconds, whatever the handler asks, which also bounds a
    // silent hold or an idle keep-alive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
        const std::size_t end = pending.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (connection.waitReadable(100) != net::NetError::None) continue;
            const net::IoResult r = connection.receive(buffer, sizeof buffer);
            if (!r.ok()) return;  // closed by the client, or broken
            pending.append(buffer, r.bytes);
            continue;
        }
        // Only the head up to and including the blank line is taken; no body is read by length, so
        // any body bytes become the start of the next request.
        const std::string request = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back({index, request});
        }
        const Reply reply = handler_(request);
        if (reply.silent) {
            // Hold the connection without answering until stopped or the client leaves.
            while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
                // Data the client sends meanwhile is read and dropped; only a failed receive, such
                // as the client closing, ends the hold early.
                if (connection.waitReadable(100) == net::NetError::None &&
                    !connection.receive(buffer, sizeof buffer).ok()) {
                    return;
                }
            }
            return;
        }
        for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
            // The pause falls only between pieces: one piece with pauseMs 500 goes out at once,
            // while three pieces wait 1000 ms in all.
            if (i > 0 && reply.pauseMs > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(reply.pauseMs));
            }
            if (!connection.sendAll(reply.pieces[i]).ok()) return;
        }
        // Without close, the loop goes on to wait for the next request on the same connection.
        if (reply.close) return;
    }
}
