#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The parsers that read what strangers send or what users download, each wrapped as one
// fuzz target: bytes in, every reader that takes them called, and the promises of each
// reader's header checked on its result. A broken promise prints what broke and aborts, so
// the fuzzer keeps the input and the corpus replay in the unit suite fails.
//
// The same targets run under libFuzzer (fuzz/fuzzer_main.cpp, one program per target) and
// in the unit suite, which feeds them every file of fuzz/corpus/<name>/.
namespace fuzz {

using TargetFunction = void (*)(const std::uint8_t* data, std::size_t size);

struct Target {
    const char* name;  // also the corpus folder's name
    TargetFunction run;
};

// SSDP replies and announcements as both SSDP workers read them, with the last-seen memory.
void ssdpDatagram(const std::uint8_t* data, std::size_t size);
// The description document's field extraction and the host-and-port split of its device.
void descriptionFields(const std::uint8_t* data, std::size_t size);
// An HTTP answer as the description worker and the pushes read it, fed in pieces the way
// receives deliver it, and what follows it read as the next answer.
void httpAnswer(const std::uint8_t* data, std::size_t size);
// One received mDNS datagram.
void mdnsReply(const std::uint8_t* data, std::size_t size);
// A media-server request head: the request line, the Range header, the decision for a few
// file lengths and the response head built from it.
void mediaRequest(const std::uint8_t* data, std::size_t size);
// A playlist file's bytes through the byte-order-mark decoder.
void playlistText(const std::uint8_t* data, std::size_t size);
// The two playlist parsers, over the decoded text as an import gives it to them.
void m3u8Playlist(const std::uint8_t* data, std::size_t size);
void txtPlaylist(const std::uint8_t* data, std::size_t size);
// A renderer's answer to a control request, read in pieces, judged, its fault read and the
// message built from it.
void soapAnswer(const std::uint8_t* data, std::size_t size);
// A Whisperplay receiver's answer body after the call: the Thrift reply or exception.
void whisperlinkAnswer(const std::uint8_t* data, std::size_t size);
// A renderer's GetProtocolInfo answer: the Sink list and whether it names an HLS type.
void protocolInfo(const std::uint8_t* data, std::size_t size);

// An HLS playlist from a channel's origin: master or media, the variant choice, the
// addresses resolved against a base, and the segment schedule over it.
void hlsPlaylist(const std::uint8_t* data, std::size_t size);

// A subtitle file's bytes: the code-page guess, every conversion to UTF-8, the ASS and WebVTT
// converters and the candidate names; and the same bytes as a request for a subtitle or its
// video (the caption and subtitle headers read, the caption line added to a head).
void subtitleText(const std::uint8_t* data, std::size_t size);

// The settings file as the program reads it at start, and written back.
void settingsFile(const std::uint8_t* data, std::size_t size);

// An SSDP announcement as the live device list reads it, and what it does to the list.
void ssdpNotify(const std::uint8_t* data, std::size_t size);
// The address a user types to add a device: IP, IP:PORT or a description URL.
void addressQuery(const std::uint8_t* data, std::size_t size);

const std::vector<Target>& targets();

}  // namespace fuzz
