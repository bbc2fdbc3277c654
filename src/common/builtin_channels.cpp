/*
 * Holds the fixed table of built-in channels and the default address text, and turns the table
 * into list rows by reading each GBK name and re-encoding it as UTF-8, so these rows match the
 * rows that playlists and the settings file hold.
 */
#include "common/builtin_channels.h"

#include "platform/codepage.h"

const ChannelEntry builtinChannels[kBuiltinChannelCount] = {
    {"CCTV1", "http://cph-p2p-msl.akamaized.net/hls/live/2000341/test/master.m3u8"},
    {"CCTV2", "http://demo.unified-streaming.com/k8s/live/stable/scte35.isml/.m3u8"},
    {"CCTV3", "http://moctobpltc-i.akamaihd.net/hls/live/571329/eight/playlist.m3u8"},
    {"CCTV4", "http://playertest.longtailvideo.com/adaptive/wowzaid3/playlist.m3u8"},
    {"\xba\xfe\xc4\xcf\xce\xc0\xca\xd3",  // 湖南卫视
     "http://devimages.apple.com.edgekey.net/streaming/examples/bipbop_4x3/"
     "bipbop_4x3_variant.m3u8"},
    {"\xb6\xab\xb7\xbd\xce\xc0\xca\xd3",  // 东方卫视
     "http://d3rlna7iyyu8wu.cloudfront.net/skip_armstrong/skip_armstrong_multichannel_subs.m3u8"},
    {"\xd5\xe3\xbd\xad\xce\xc0\xca\xd3",  // 浙江卫视
     "http://bitdash-a.akamaihd.net/content/sintel/hls/playlist.m3u8?channel=live&lang=zh"},
};

const char kDefaultAddress[] =
    "http://live-par-2-abr.livepush.io/vod/bigbuckbunnyclip.mp4/playlist.m3u8";

// One row per table entry, in table order, so the result always has kBuiltinChannelCount rows.
std::vector<ui::Channel> builtinChannelRows() {
    using codepage::CodePage;
    std::vector<ui::Channel> rows;
    for (const ChannelEntry& e : builtinChannels) {
        // Two conversions: the GBK bytes become UTF-16, then UTF-8; the URL is copied unchanged.
        rows.push_back({codepage::fromUtf16(codepage::toUtf16(e.name, CodePage::Gbk), CodePage::Utf8),
                        e.url});
    }
    return rows;
}
