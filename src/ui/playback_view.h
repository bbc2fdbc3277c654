#pragma once

#include <string>

// What the playback page shows, whole: the commands work it out, the window puts it on the
// controls in one step. Texts are GBK, as every text of the window, except the device's name.
struct PlaybackView {
    std::u16string deviceName;  // the device the page controls; empty: none yet
    std::string note;           // shown in place of the name's line when there is something to say
    std::string playPauseText;  // what the play/pause button does now: pause or play
    bool playPauseEnabled = false;
    bool stopEnabled = false;
    bool seekEnabled = false;
    int seekRange = 0;     // seconds; 0 while the duration is unknown
    int seekPosition = 0;  // seconds
    std::string positionText;  // "0:01:23 / 1:30:00"
    bool volumeEnabled = false;
    int volume = 0;  // 0..100
    bool muteEnabled = false;
    bool muted = false;
    std::string stateText;  // the transport state in words

    bool operator==(const PlaybackView&) const = default;
};

// The playback page's place in a queue of local files: while one plays, its place and name
// in a label of their own, and the previous/next buttons step through the queue; otherwise
// they change channels.
struct QueueView {
    std::u16string place;      // "2/7 NAME"; empty while no queue plays
    std::string previousText;  // GBK: 上一个 in a queue, 上一频道 otherwise
    std::string nextText;      // GBK: 下一个 / 下一频道

    bool operator==(const QueueView&) const = default;
};
