#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "push/relay_route.h"

// The command line of korv: what the user asked for, read from its arguments alone.
namespace cli {

// The program's exit status: scripts tell the outcomes apart by it.
enum class Exit : int {
    Done = 0,
    Usage = 1,     // the command line asks for nothing korv does
    NoDevice = 2,  // DEVICE names no device, or several
    Refused = 3,   // the device refused (or cannot do) what was asked
    Network = 4,   // the device or the network did not answer
};

enum class Verb {
    Help,
    List,
    Play,
    Pause,
    Resume,
    Stop,
    Seek,
    Volume,
    Mute,
    Status,
    PlaylistDedup,
    PlaylistConvert,
    Relay,
    Add,     // remember a device asked by its address
    Forget,  // drop a remembered device
};

// The longest search a command may ask for, in seconds.
inline constexpr int kMostWaitSeconds = 600;
inline constexpr int kDefaultWaitSeconds = 5;

struct Invocation {
    Verb verb = Verb::Help;
    // Help: the command it is about ("" for the whole program, "playlist" for both playlist
    // commands).
    std::string helpTopic;
    std::string device;
    // play: the URL or the (first) file; playlist: the file read.
    std::string source;
    // play: every file, in the order they play (source is the first).
    std::vector<std::string> sources;
    // play --subtitles: a subtitle file for the video, or "none"; absent: the one beside it.
    std::optional<std::string> subtitles;
    // playlist: the file written.
    std::string destination;
    std::optional<std::string> title;
    // play URL: whether a live channel goes through this machine's relay; absent: never
    // (the URL is handed over as it is and korv returns).
    std::optional<RelayMode> relay;
    int waitSeconds = kDefaultWaitSeconds;
    bool json = false;
    bool watch = false;
    long long position = 0;      // seek, in seconds
    std::optional<int> volume;   // volume: set it; absent: read it
    bool mute = false;
    // relay: the media server's port (0: any free one).
    int port = 11661;
};

struct ParseResult {
    std::optional<Invocation> invocation;
    // Why the arguments were refused, one line for the user; empty when they were not.
    std::string error;
};

// The arguments after the program's name. Options may come anywhere after the command;
// "--help" (or "-h") anywhere asks for the command's help.
ParseResult parseArguments(const std::vector<std::string>& arguments);

// A position in the track as users write it: seconds ("83"), M:SS ("1:23") or H:MM:SS
// ("0:01:23"); minutes and seconds after the first part have one or two digits and stay
// below 60. Absent for anything else.
std::optional<long long> parsePosition(std::string_view text);

// Whether play's argument is a URL for the device to fetch rather than a local file.
bool isUrl(std::string_view text);

// The help for a topic of Invocation::helpTopic; the program's help for an unknown one.
std::string helpText(std::string_view topic);

}  // namespace cli
