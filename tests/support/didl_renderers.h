#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_renderer.h"

namespace fake {

// What SetAVTransportURI's DIDL-Lite metadata says about the item, read as a renderer reads
// it: the metadata unescaped once, then the element texts unescaped once more.
struct DescribedItem {
    std::string title;
    std::string mime;  // the third field of the res protocolInfo
    std::string upnpClass;
};

// The item a SetAVTransportURI body describes; nothing when it carries no metadata.
std::optional<DescribedItem> readDescribedItem(std::string_view body);

// A renderer that checks what an item is before it takes it, as many TVs do: it refuses with
// UPnP error 714 "Illegal MIME type" an item whose protocolInfo names no video, audio or
// image type, or whose UPnP class is not of that type's kind. Without metadata there is
// nothing to check, and it takes the URL. Everything else it answers with success.
class TypeCheckingRenderer {
  public:
    TypeCheckingRenderer();

    std::uint16_t port() const { return renderer_.port(); }
    std::vector<std::string> actions() { return renderer_.actions(); }
    std::vector<ControlRequest> requests() { return renderer_.requests(); }
    // Each SetAVTransportURI's item in order; nothing for one without metadata.
    std::vector<std::optional<DescribedItem>> described();

  private:
    ControlReply answer(const ControlRequest& request);

    std::mutex mutex_;
    std::vector<std::optional<DescribedItem>> described_;
    FakeRenderer renderer_;  // last: its thread uses the fields above
};

}  // namespace fake
