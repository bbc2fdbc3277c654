// Compares two HTTP servers serving the same file, ours and a reference (nginx), and prints
// each figure and the ratio ours/reference:
//   korv_server_bench OURS_PORT OURS_PATH REFERENCE_PORT FILE_SIZE [OURS_PID]
// Both servers listen on 127.0.0.1; ours answers only the path it printed (with its token),
// the reference is asked for /f. The figures: whole-file throughput, time to the first
// byte of a 1 MiB range in the middle, open-ended seeks that the client drops after 64 KiB
// (one, and 200 in a row), 200 random 64 KiB ranges on new connections, and the request rate
// of 64 KiB ranges over 16 connections at once. With OURS_PID, our server's peak memory.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// One request on a new connection. Reads the head and then up to `limit` body bytes (all of
// the body when limit < 0). Returns the body bytes read, or -1 on failure; *firstByte gets
// the time from the start to the first body byte.
struct Server {
    std::uint16_t port = 0;
    std::string path;
};

long long fetch(const Server& server, const std::string& range, long long limit,
                double* firstByte = nullptr) {
    const auto start = Clock::now();
    net::Socket s = net::Socket::tcp();
    if (!s.valid() ||
        s.connect({net::LOOPBACK_ADDRESS, server.port}, 3000) != net::NetError::None) {
        return -1;
    }
    s.setReceiveTimeout(10000);
    std::string request =
        "GET " + server.path + " HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n";
    if (!range.empty()) request += "Range: bytes=" + range + "\r\n";
    request += "\r\n";
    if (!s.sendAll(request).ok()) return -1;
    static thread_local std::vector<char> buffer(1 << 20);
    std::string head;
    long long body = 0;
    bool inBody = false;
    for (;;) {
        const net::IoResult r = s.receive(buffer.data(), buffer.size());
        if (!r.ok()) break;
        std::size_t used = r.bytes;
        std::size_t at = 0;
        if (!inBody) {
            head.append(buffer.data(), used);
            const std::size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            inBody = true;
            at = used - (head.size() - end - 4);
        }
        if (used > at) {
            if (body == 0 && firstByte) *firstByte = secondsSince(start);
            body += static_cast<long long>(used - at);
        }
        if (limit >= 0 && body >= limit) break;
    }
    return inBody ? body : -1;
}

struct Figures {
    double wholeMBps = 0;
    double rangeFirstByteMs = 0;
    double seekMs = 0;
    double seeks200Ms = 0;
    double ranges200Ms = 0;
    double rate16 = 0;
};

Figures measure(const Server& server, long long size) {
    Figures f;
    std::mt19937_64 random(42);
    // Whole file, best of three (the first may warm the page cache).
    for (int i = 0; i < 3; ++i) {
        const auto t = Clock::now();
        const long long got = fetch(server, "", -1);
        const double mbps = static_cast<double>(got) / 1e6 / secondsSince(t);
        if (got == size && mbps > f.wholeMBps) f.wholeMBps = mbps;
    }
    // 1 MiB range in the middle: time to its first body byte, mean of 50.
    double sum = 0;
    for (int i = 0; i < 50; ++i) {
        double first = 0;
        const long long mid = size / 2;
        fetch(server, std::to_string(mid) + "-" + std::to_string(mid + 1048575), -1, &first);
        sum += first;
    }
    f.rangeFirstByteMs = sum / 50 * 1000;
    // Open-ended seeks dropped after 64 KiB.
    const auto seekOnce = [&] {
        const long long at =
            static_cast<long long>(random() % static_cast<unsigned long long>(size - 65536));
        fetch(server, std::to_string(at) + "-", 65536);
    };
    sum = 0;
    for (int i = 0; i < 20; ++i) {
        const auto t = Clock::now();
        seekOnce();
        sum += secondsSince(t);
    }
    f.seekMs = sum / 20 * 1000;
    auto t = Clock::now();
    for (int i = 0; i < 200; ++i) seekOnce();
    f.seeks200Ms = secondsSince(t) * 1000;
    // 200 random 64 KiB ranges, each on a new connection.
    t = Clock::now();
    for (int i = 0; i < 200; ++i) {
        const long long at =
            static_cast<long long>(random() % static_cast<unsigned long long>(size - 65536));
        fetch(server, std::to_string(at) + "-" + std::to_string(at + 65535), -1);
    }
    f.ranges200Ms = secondsSince(t) * 1000;
    // 16 connections at once for two seconds.
    std::vector<std::thread> threads;
    std::vector<long long> counts(16, 0);
    const auto until = Clock::now() + std::chrono::seconds(2);
    t = Clock::now();
    for (int k = 0; k < 16; ++k) {
        threads.emplace_back([&, k] {
            std::mt19937_64 r(static_cast<unsigned>(k));
            while (Clock::now() < until) {
                const long long at =
                    static_cast<long long>(r() % static_cast<unsigned long long>(size - 65536));
                if (fetch(server, std::to_string(at) + "-" + std::to_string(at + 65535), -1) ==
                    65536) {
                    ++counts[static_cast<std::size_t>(k)];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    long long total = 0;
    for (long long c : counts) total += c;
    f.rate16 = static_cast<double>(total) / secondsSince(t);
    return f;
}

long long peakMemoryKb(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return -1;
}

void row(const char* what, double ours, double reference, const char* unit) {
    std::printf("%-46s %12.3f %12.3f %s   ours/ref %.2f\n", what, ours, reference, unit,
                reference > 0 ? ours / reference : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s OURS_PORT OURS_PATH REFERENCE_PORT FILE_SIZE [OURS_PID]\n",
                     argv[0]);
        return 2;
    }
    net::NetworkingScope networking;
    const Server ours{static_cast<std::uint16_t>(std::atoi(argv[1])), argv[2]};
    const Server reference{static_cast<std::uint16_t>(std::atoi(argv[3])), "/f"};
    const long long size = std::atoll(argv[4]);
    const Figures a = measure(ours, size);
    const Figures b = reference.port ? measure(reference, size) : Figures{};
    std::printf("%-46s %12s %12s\n", "", "ours", "reference");
    row("whole file throughput", a.wholeMBps, b.wholeMBps, "MB/s");
    row("1 MiB range mid-file, time to first byte", a.rangeFirstByteMs, b.rangeFirstByteMs, "ms");
    row("open-ended seek dropped after 64 KiB", a.seekMs, b.seekMs, "ms");
    row("200 such seeks", a.seeks200Ms, b.seeks200Ms, "ms");
    row("200 random 64 KiB ranges, new connections", a.ranges200Ms, b.ranges200Ms, "ms");
    row("64 KiB ranges, 16 connections", a.rate16, b.rate16, "req/s");
    if (argc > 5) std::printf("our server's peak memory: %lld KiB\n", peakMemoryKb(argv[5]));
    return 0;
}
