/*
 * Turns the words after the program's name into an Invocation, or into a one-line refusal in
 * ParseResult::error. parseArguments reads the command, and for "playlist" the word after it, then
 * finds that command's row in kGrammar. It then walks the remaining words, keeping plain words as
 * positional and checking each "--" option against the row before converting its value. Only after
 * every word is read does it check the positional count against the row's bounds and fill the
 * fields that command needs. A "--help" returns help when it is reached, so an error in an earlier
 * word is reported instead.
 */
#include "cli/arguments.h"

#include <array>

#include "common/strings.h"

namespace cli {
namespace {

// What each command takes: how many words after it, and which options.
struct Grammar {
    // grammarFor compares this with the command word; for the playlist rows that is the word after
    // "playlist", because parseArguments refuses a bare "dedup" or "convert" before the lookup.
    std::string_view name;  // as typed; the playlist commands are "playlist dedup" etc.
    Verb verb;
    // Inclusive bounds on the positional words; play's 2 to 10001 means a DEVICE and up to 10000
    // files.
    std::size_t leastWords;
    std::size_t mostWords;
    // Whether --wait, --json, --watch and --title are accepted; --relay and --subtitles are not
    // listed here and are checked against Verb::Play instead.
    bool wait, json, watch, title;
    // Only the relay row gives a ninth initializer, so it is the only command that takes --port.
    bool port = false;
};

constexpr std::array<Grammar, 14> kGrammar{{
    {"list", Verb::List, 0, 0, true, true, false, false},
    // play DEVICE FILE... : a queue of files.
    {"play", Verb::Play, 2, 10001, true, true, false, true},
    {"pause", Verb::Pause, 1, 1, true, false, false, false},
    {"resume", Verb::Resume, 1, 1, true, false, false, false},
    {"stop", Verb::Stop, 1, 1, true, false, false, false},
    {"seek", Verb::Seek, 2, 2, true, false, false, false},
    {"volume", Verb::Volume, 1, 2, true, false, false, false},
    {"mute", Verb::Mute, 2, 2, true, false, false, false},
    {"status", Verb::Status, 1, 1, true, true, true, false},
    {"dedup", Verb::PlaylistDedup, 2, 2, false, false, false, false},
    {"convert", Verb::PlaylistConvert, 2, 2, false, false, false, false},
    {"relay", Verb::Relay, 1, 1, false, false, false, false, true},
    {"add", Verb::Add, 1, 1, false, true, false, false},
    {"forget", Verb::Forget, 1, 1, false, false, false, false},
}};

// Linear search returning the first row with an equal name; null for an unknown command.
const Grammar* grammarFor(std::string_view name) {
    for (const Grammar& g : kGrammar)
        if (g.name == name) return &g;
    return nullptr;
}

// A refusal leaves the invocation absent, which is how callers tell it apart from success.
ParseResult refuse(std::string text) {
    ParseResult r;
    r.error = std::move(text);
    return r;
}

// Help is a successful parse: the invocation is set and the error stays empty.
ParseResult help(std::string topic) {
    Invocation i;
    i.verb = Verb::Help;
    i.helpTopic = std::move(topic);
    return {i, {}};
}

bool isHelp(std::string_view word) {
    return word == "--help" || word == "-h";
}

// A whole decimal number from least to most; absent otherwise.
std::optional<long long> number(std::string_view text, long long least, long long most) {
    // The nine-character limit keeps any accepted value at most 999,999,999, so the cast to long
    // long below cannot overflow; "1234567890" is refused here before any range check.
    if (text.empty() || text.size() > 9) return std::nullopt;
    const std::optional<std::uint64_t> n = parseUnsigned(text);
    if (!n) return std::nullopt;
    const auto value = static_cast<long long>(*n);
    if (value < least || value > most) return std::nullopt;
    return value;
}

}  // namespace

// Example: "0:01:23" splits into 0, 1 and 23, and the loop below gives (0*60+1)*60+23 = 83. An
// empty text, or an empty part as in "1::2", fails because number refuses empty text.
std::optional<long long> parsePosition(std::string_view text) {
    std::array<long long, 3> parts{};
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        const std::string_view part =
            text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        // The check comes before the fourth part is parsed, so "1:2:3:4" is refused.
        if (count == parts.size()) return std::nullopt;
        // The first part counts as far as it goes; the ones after it are clock digits.
        const std::optional<long long> value =
            count == 0 ? number(part, 0, 999999999) : (part.size() <= 2 ? number(part, 0, 59) : std::nullopt);
        if (!value) return std::nullopt;
        parts[count++] = *value;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    long long seconds = 0;
    // The first part is not capped at 59, so "90:00" gives 5400 seconds.
    for (std::size_t i = 0; i < count; ++i) seconds = seconds * 60 + parts[i];
    return seconds;
}

bool isUrl(std::string_view text) {
    const std::size_t scheme = text.find("://");
    if (scheme == std::string_view::npos || scheme == 0) return false;
    for (std::size_t i = 0; i < scheme; ++i) {
        const char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!letter && !(i > 0 && other)) return false;
    }
    return true;
}

ParseResult parseArguments(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return refuse("no command given");
    std::size_t next = 0;
    std::string command = arguments[next++];
    if (isHelp(command)) return help("");
    // "help X" takes X as the topic and ignores any words after it.
    if (command == "help") return help(next < arguments.size() ? arguments[next] : "");
    // The topic stays "playlist" after the subcommand is read, so --help on either playlist
    // command asks for the playlist help.
    const std::string topic = command;
    // How the errors name the command.
    std::string named = command;
    if (command == "playlist") {
        if (next == arguments.size()) return refuse("playlist needs dedup or convert");
        if (isHelp(arguments[next])) return help("playlist");
        command = arguments[next++];
        if (command != "dedup" && command != "convert")
            return refuse("unknown playlist command '" + command + "'");
        named += " " + command;
    } else if (command == "dedup" || command == "convert") {
        return refuse("unknown command '" + command + "'");
    }
    const Grammar* grammar = grammarFor(command);
    if (!grammar) return refuse("unknown command '" + command + "'");

    Invocation inv;
    inv.verb = grammar->verb;
    std::vector<std::string> words;
    for (; next < arguments.size(); ++next) {
        const std::string& word = arguments[next];
        if (isHelp(word)) return help(topic);
        // Anything not starting with "--" is positional, including "-" and single-dash words other
        // than "-h".
        if (word.size() < 2 || word.compare(0, 2, "--") != 0) {
            words.push_back(word);
            continue;
        }
        // "--name value" or "--name=value".
        const std::size_t equals = word.find('=');
        // Without '=', the whole word is the option's name.
        const std::string name = word.substr(0, equals);
        const bool takesValue = name == "--wait" || name == "--title" || name == "--relay" ||
                                name == "--port" || name == "--subtitles";
        // Checked before any value, so an unknown option such as "--foo" is refused with "does not
        // take" rather than as unknown.
        const bool allowed = (name == "--wait" && grammar->wait) || (name == "--json" && grammar->json) ||
                             (name == "--watch" && grammar->watch) || (name == "--title" && grammar->title) ||
                             (name == "--relay" && grammar->verb == Verb::Play) ||
                             (name == "--port" && grammar->port) ||
                             (name == "--subtitles" && grammar->verb == Verb::Play);
        if (!allowed) return refuse(named + " does not take " + name);
        std::optional<std::string> value;
        // "--json=1" is refused; "--wait=" gives an empty value, which number then refuses.
        if (equals != std::string::npos) {
            if (!takesValue) return refuse(name + " takes no value");
            value = word.substr(equals + 1);
        } else if (takesValue) {
            // The next word is taken whatever it is, so "--title --json" sets the title to
            // "--json".
            if (next + 1 == arguments.size()) return refuse(name + " needs a value");
            value = arguments[++next];
        }
        // For these value options the value is always set here, from '=' or from the next word; a
        // repeated option overwrites the earlier one.
        if (name == "--wait") {
            const auto seconds = number(*value, 1, kMostWaitSeconds);
            if (!seconds)
                return refuse("--wait takes whole seconds from 1 to " + std::to_string(kMostWaitSeconds));
            inv.waitSeconds = static_cast<int>(*seconds);
        } else if (name == "--title") {
            inv.title = *value;
        } else if (name == "--relay") {
            inv.relay = relayModeNamed(*value);
            if (!inv.relay) return refuse("--relay takes auto, always or never");
        } else if (name == "--port") {
            const auto port = number(*value, 0, 65535);
            if (!port) return refuse("--port takes a port from 0 (any free one) to 65535");
            inv.port = static_cast<int>(*port);
        } else if (name == "--subtitles") {
            if (value->empty()) return refuse("--subtitles takes a FILE or none");
            inv.subtitles = *value;
        } else if (name == "--json") {
            inv.json = true;
        } else {
            inv.watch = true;
        }
    }

    // Counted after all options are removed, so options and positional words may be interleaved.
    if (words.size() < grammar->leastWords) return refuse(named + ": too few arguments");
    if (words.size() > grammar->mostWords) return refuse(named + ": too many arguments");
    switch (inv.verb) {
        case Verb::PlaylistDedup:
        case Verb::PlaylistConvert:
            // leastWords of 2 for both playlist commands guarantees both words exist.
            inv.source = words[0];
            inv.destination = words[1];
            return {inv, {}};
        case Verb::List:
            return {inv, {}};
        case Verb::Relay:
            inv.source = words[0];
            // relay's single word must pass isUrl; it takes no DEVICE.
            if (!isUrl(inv.source)) return refuse("relay: '" + words[0] + "' is not a URL");
            return {inv, {}};
        default:
            break;
    }
    // Every remaining command has leastWords of at least 1, so words[0] exists.
    inv.device = words[0];
    if (inv.device.empty()) return refuse(named + ": DEVICE is empty");
    switch (inv.verb) {
        case Verb::Play:
            inv.source = words[1];
            // sources holds the second word onward; source repeats the first of them.
            inv.sources.assign(words.begin() + 1, words.end());
            for (const std::string& source : inv.sources)
                if (source.empty()) return refuse("play: the URL or FILE is empty");
            // A queue of several items refuses if any one of them is a URL.
            if (inv.sources.size() > 1) {
                for (const std::string& source : inv.sources)
                    if (isUrl(source)) return refuse("play: several items must all be files");
            }
            if (inv.subtitles && isUrl(inv.source))
                return refuse("play: --subtitles goes with a local video");
            // A local file is served as it is; only a channel's URL can be relayed.
            if (inv.relay && !isUrl(inv.source)) return refuse("play: --relay is for a URL");
            break;
        case Verb::Seek: {
            const auto position = parsePosition(words[1]);
            if (!position) return refuse("seek: '" + words[1] + "' is no position (83, 1:23 or 0:01:23)");
            inv.position = *position;
            break;
        }
        case Verb::Volume:
            // With one word, volume stays absent and the command reads the volume instead of
            // setting it.
            if (words.size() == 2) {
                const auto volume = number(words[1], 0, 100);
                if (!volume) return refuse("volume: '" + words[1] + "' is not a volume from 0 to 100");
                inv.volume = static_cast<int>(*volume);
            }
            break;
        case Verb::Mute:
            // Only lowercase "on" or "off" is accepted.
            if (words[1] != "on" && words[1] != "off") return refuse("mute: say on or off");
            inv.mute = words[1] == "on";
            break;
        default:
            break;
    }
    return {inv, {}};
}

}  // namespace cli
