// Figures for the channel list: parsing a large IPTV playlist, de-duplicating a large address
// list, and a whole import and export through the in-memory controls.
//
//   channels_bench [entries=50000] [dedupRows=100000]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "channels/channel_list.h"
#include "channels/playlist.h"
#include "commands/channel_list.h"
#include "ui/memory_ui.h"

namespace {

using Clock = std::chrono::steady_clock;

// UTF-8 pieces for channel names.
const char* const kWords[] = {"中央", "卫视", "新闻", "体育", "电影", "综合", "少儿", "音乐",
                              "纪录", "财经", "湖南", "浙江", "东方", "北京", "高清", "频道"};

// Builds the same playlist on every run because the seed is fixed at 7. Each entry is two CRLF
// lines: an EXTINF line with tvg-id c<i>, a group taken from kWords in turn, and a name of three
// random words plus the index, then a URL holding the index and eight random hex digits.
std::string makeM3u8(int entries) {
    std::mt19937 rng(7);
    std::string out = "#EXTM3U x-tvg-url=\"http://epg.example.net/e.xml\"\r\n";
    char buf[256];
    for (int i = 0; i < entries; ++i) {
        std::string name;
        // rng() % 16 picks one of the 16 words.
        for (int w = 0; w < 3; ++w) name += kWords[rng() % 16];
        std::snprintf(buf, sizeof buf,
                      "#EXTINF:-1 tvg-id=\"c%d\" group-title=\"%s\",%s %d\r\n"
                      "http://iptv.example.net/live/%d/index.m3u8?t=%08x\r\n",
                      i, kWords[i % 16], name.c_str(), i, i, static_cast<unsigned>(rng()));
        out += buf;
    }
    return out;
}

// Runs f the given number of times and keeps the shortest steady-clock time; with zero rounds the
// result is 1e9.
template <typename F>
double bestSeconds(int rounds, F f) {
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, which leads to an empty playlist.
    const int entries = argc > 1 ? std::atoi(argv[1]) : 50000;
    const int dedupRows = argc > 2 ? std::atoi(argv[2]) : 100000;

    const std::string file = makeM3u8(entries);
    // Megabytes here are decimal, so 5,000,000 bytes decoded in 0.05 s prints as 100 MB/s.
    const double mb = static_cast<double>(file.size()) / 1e6;
    std::printf("playlist: %d entries, %.2f MB UTF-8\n", entries, mb);

    std::string text;
    // The decoded text is kept so the parse rounds below time parsing alone on one input.
    const double decode = bestSeconds(5, [&] { text = playlist::decodePlaylistText(file); });
    std::size_t parsed = 0;
    const double parse =
        bestSeconds(5, [&] { parsed = playlist::parseM3u8Playlist(text).entries.size(); });
    std::printf("  decode UTF-8 -> GBK: %7.1f ms  %7.1f MB/s\n", decode * 1e3, mb / decode);
    std::printf("  parse:               %7.1f ms  %7.1f MB/s  (%zu entries)\n", parse * 1e3,
                mb / parse, parsed);
    std::printf("  decode + parse:      %7.1f ms  %7.1f MB/s\n", (decode + parse) * 1e3,
                mb / (decode + parse));

    // Rows with many equal names and one URL in five repeated.
    std::mt19937 rng(11);
    std::vector<ui::Channel> rows;
    rows.reserve(dedupRows);
    for (int i = 0; i < dedupRows; ++i) {
        std::string name = "CH" + std::to_string(rng() % 5000);
        // For one row in five, u is drawn from 0..i, so the row can repeat an earlier row's URL.
        // Every other row uses i, which is unique. Names come from 5000 values, so 100000 rows
        // give each name about 20 times.
        const int u = (rng() % 5 == 0) ? static_cast<int>(rng() % (i + 1)) : i;
        rows.push_back({name, "http://iptv.example.net/live/" + std::to_string(u) + "/index.m3u8"});
    }
    std::size_t kept = 0;
    const double dedup = bestSeconds(3, [&] { kept = deduplicateChannels(rows).size(); });
    std::printf("de-duplicate %d rows: %7.1f ms  (%zu kept)\n", dedupRows, dedup * 1e3, kept);

    // The whole commands over the in-memory controls, with a real file.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("korv-channels-bench-" + std::to_string(std::random_device{}()));
    // A random suffix on the folder name keeps runs that happen at the same time apart.
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.m3u8").string();
    const std::string out = (dir / "out.m3u8").string();
    // Binary mode writes the CRLF bytes unchanged.
    std::ofstream(in, std::ios::binary) << file;
    ui::MemoryUi memory;
    auto t0 = Clock::now();
    // The result is queued before the command so that the file dialog inside importPlaylists
    // returns this path.
    memory.queueDialogResult(ui::singleFileResult(in));
    importPlaylists(memory);
    const double import = std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    memory.queueDialogResult(ui::singleFileResult(out));
    exportPlaylist(memory);
    const double exported = std::chrono::duration<double>(Clock::now() - t0).count();
    // Both lines read the channel count after the export has run.
    std::printf("import %d rows (file to list): %7.1f ms\n", memory.channelCount(), import * 1e3);
    std::printf("export %d rows (list to file): %7.1f ms\n", memory.channelCount(), exported * 1e3);
    // Deletes the folder together with the input and output files.
    std::filesystem::remove_all(dir);
    return 0;
}
