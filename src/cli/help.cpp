/*
 * Holds korv's usage texts: one text for the whole program and one for each command, and helpText
 * picks which one to return. The command texts sit in a fixed table searched by exact name. Any
 * topic not in the table gets the program text, including the empty topic and a misspelt command.
 * Every text is a compile-time string_view that is copied into a std::string only when asked for,
 * and each one ends with a newline so it prints as whole lines.
 */
#include <array>

#include "cli/arguments.h"

namespace cli {
namespace {

// The text for `korv --help`, and the fallback for any topic without an entry of its own. The exit
// statuses it lists are the integers runKorv returns, which are Exit's values cast to int. A
// change to either one has to be made in both places.
constexpr std::string_view kProgramHelp =
    "korv: finds UPnP renderers and Whisperplay receivers on the LAN and makes them play.\n"
    "\n"
    "  korv list [--wait SEC] [--json]            the devices found and those remembered\n"
    "  korv add ADDRESS [--json]                  ask IP, IP:PORT or a description URL, remember it\n"
    "  korv forget DEVICE                         drop a remembered device\n"
    "  korv play DEVICE (URL | FILE) [--title T] [--relay auto|always|never]\n"
    "                                             play a URL, or serve a local file and play it\n"
    "  korv play DEVICE FILE... [--subtitles S]   play local files one after another\n"
    "  korv pause | resume | stop DEVICE\n"
    "  korv seek DEVICE POSITION                  83, 1:23 or 0:01:23\n"
    "  korv volume DEVICE [0-100]                 read or set the volume\n"
    "  korv mute DEVICE on|off\n"
    "  korv status DEVICE [--json] [--watch]      state, title, position / duration, volume\n"
    "  korv playlist dedup IN OUT                 remove repeated addresses, sort by name\n"
    "  korv playlist convert IN OUT               .m3u8 <-> .txt\n"
    "  korv relay URL [--port N]                  serve an HLS channel as one MPEG-TS stream\n"
    "\n"
    "DEVICE is a unique part of a device's name (letter case ignored), its address (IP or\n"
    "IP:PORT), or the URL of a renderer's description (http://IP:PORT/PATH) for a renderer\n"
    "that does not answer a search. Names and addresses are looked up by a search of\n"
    "--wait SEC seconds (5 unless given; every device command takes it); for an IP:PORT the\n"
    "search ends as soon as that device has answered. A device the search does not find is\n"
    "looked for among the remembered ones (korv add) and asked directly.\n"
    "\n"
    "--json prints one JSON object per line. Exit status: 0 done, 1 usage, 2 no such device\n"
    "or several match, 3 the device refused (its UPnP error code and text are printed),\n"
    "4 network error.\n"
    "\n"
    "korv COMMAND --help tells more about a command.\n";

// Pairs a command's name, as typed after korv, with the text that command's --help prints.
struct Topic {
    // Compared with == against the topic helpText is given, so letter case and spelling must match
    // exactly: "List" or "pla" finds nothing.
    std::string_view name;
    // Ends with "\n" like every entry, so writeOut prints it as finished lines without adding a
    // newline.
    std::string_view text;
};

// The size 13 must equal the number of entries listed. More entries than that fail to compile.
// Fewer would leave value-initialized Topics at the end, whose empty name would match an empty
// topic and return an empty text. Each entry starts with the command's synopsis line, followed by
// a blank line and the description.
constexpr std::array<Topic, 13> kTopics{{
    {"list",
     "korv list [--wait SEC] [--json]\n"
     "\n"
     "Searches the LAN for SEC seconds (5 unless given) by SSDP and mDNS and prints each device\n"
     "found: its kind (renderer or receiver), its address (IP:PORT), its name and, for a\n"
     "renderer, the URL of its playback control. The devices remembered (korv add, or the\n"
     "window's) follow those the search found, each asked directly whether it answers.\n"
     "With --json each device is one object per line with kind, name, address, control,\n"
     "remembered (true or false) and answers (true or false).\n"},
    {"add",
     "korv add ADDRESS [--json]\n"
     "\n"
     "For networks where a search finds nothing (multicast blocked): asks ADDRESS for a\n"
     "renderer or a Whisperplay receiver and remembers it in the settings file the window\n"
     "uses too. An IP alone gets a unicast M-SEARCH (port 1900) and an mDNS question (port\n"
     "5353), then the description places renderers usually have (README); IP:PORT the same,\n"
     "on that port; a URL (http://IP:PORT/PATH) is read as a description. Exit 2 when\n"
     "nothing answers, naming what was tried.\n"},
    {"forget",
     "korv forget DEVICE\n"
     "\n"
     "Drops a remembered device: DEVICE is its description URL, its address, or a part of\n"
     "its name, as for the other commands.\n"},
    {"play",
     "korv play DEVICE (URL | FILE) [--title T] [--relay auto|always|never] [--wait SEC] [--json]\n"
     "korv play DEVICE FILE... [--subtitles FILE|none] [--wait SEC] [--json]\n"
     "\n"
     "A URL (anything with a scheme, http://...) is handed to the device; korv returns once the\n"
     "device has accepted it. T is the title a renderer shows (the URL's last segment unless\n"
     "given).\n"
     "\n"
     "--relay turns a live HLS channel (.m3u8) into one MPEG-TS stream that korv fetches and\n"
     "serves on port 11661, for renderers that cannot play HLS: auto relays unless the\n"
     "renderer's protocol list names an HLS type, always relays every HLS URL, never (as\n"
     "without --relay) hands the URL over as it is. While relaying korv stays as for a FILE,\n"
     "until the renderer stops or Ctrl-C. A Whisperplay receiver always gets the URL itself.\n"
     "\n"
     "A FILE is served by korv's own media server on port 11661, under a path with a fresh\n"
     "secret, and the renderer is told to play it. korv then stays, showing the state and the\n"
     "position (one live line on a terminal, a line per change otherwise; status objects\n"
     "with --json), until the renderer has played it to the end or stops answering. Ctrl-C\n"
     "stops the renderer, closes the server and exits. A Whisperplay receiver tells nothing\n"
     "of its playback: for one, korv serves the file until Ctrl-C.\n"
     "\n"
     "A video's subtitle is the one beside it (NAME.srt, NAME.zh.srt ... NAME.en.srt, then\n"
     ".ass, .ssa or .vtt), converted to UTF-8 SRT and offered to the renderer with the video;\n"
     "--subtitles FILE takes that file instead, --subtitles none takes none.\n"
     "\n"
     "Several FILEs play one after another on a renderer: each next one when the renderer has\n"
     "played the one before to its end (handed over ahead where it takes that), a picture for\n"
     "5 seconds. korv says which one plays (\"2/7 NAME\"; an \"item\" object with --json) and\n"
     "skips a file that does not open. A receiver is sent the first one only.\n"},
    {"pause", "korv pause DEVICE [--wait SEC]\n\nPauses the renderer's playback.\n"},
    {"resume", "korv resume DEVICE [--wait SEC]\n\nResumes (plays) at normal speed.\n"},
    {"stop", "korv stop DEVICE [--wait SEC]\n\nStops the renderer's playback.\n"},
    {"seek",
     "korv seek DEVICE POSITION [--wait SEC]\n"
     "\n"
     "Seeks to POSITION in the track: seconds (83), M:SS (1:23) or H:MM:SS (0:01:23).\n"},
    {"volume",
     "korv volume DEVICE [0-100] [--wait SEC]\n"
     "\n"
     "Without a number prints the renderer's volume; with one sets it.\n"},
    {"mute", "korv mute DEVICE on|off [--wait SEC]\n\nMutes or unmutes the renderer.\n"},
    {"status",
     "korv status DEVICE [--json] [--watch] [--wait SEC]\n"
     "\n"
     "Prints the renderer's transport state (PLAYING, PAUSED_PLAYBACK, STOPPED, ...), the\n"
     "title, position / duration and volume. --watch prints it again every second until\n"
     "Ctrl-C. With --json: one object per line with state, title, position and duration\n"
     "(seconds, null when unknown), volume and mute (null when unknown).\n"},
    {"playlist",
     "korv playlist dedup IN OUT\n"
     "korv playlist convert IN OUT\n"
     "\n"
     "Read the playlist IN (.m3u8 or .txt by its name; UTF-8 or UTF-16 with a byte-order mark)\n"
     "and write OUT (.m3u8 or .txt by its name, UTF-8), as the window's import and export do.\n"
     "dedup keeps each address once and sorts the rows by name, as the window's\n"
     "de-duplication does; convert keeps the rows as they are. Names in any language come\n"
     "out byte for byte.\n"},
    {"relay",
     "korv relay URL [--port N]\n"
     "\n"
     "Fetches the HLS channel at URL (a master playlist: the best variant up to 1920x1080)\n"
     "and serves it as one continuous stream, MPEG-TS (MP4 for fragmented MP4 channels),\n"
     "on port N (11661 unless given; 0: any free port) under a path with a fresh secret. The\n"
     "stream's address is printed; any player (VLC, ffplay, a TV) can take it, and every\n"
     "new connection starts at the live point. korv stays until Ctrl-C, or until a channel\n"
     "with an end has been read to it; a channel that fails ends it with exit status 4.\n"},
}};

}  // namespace

// Scans the 13 topics in order, comparing whole names. For example, helpText("play") returns the
// play text, and helpText("plays") falls through to the program text.
std::string helpText(std::string_view topic) {
    // The first equal name wins, and the table holds each name once, so the order of entries never
    // changes the result.
    for (const Topic& t : kTopics)
        if (t.name == topic) return std::string(t.text);
    // Reached for every topic not in the table: a wrong command name gets the whole usage rather
    // than an error.
    return std::string(kProgramHelp);
}

}  // namespace cli
