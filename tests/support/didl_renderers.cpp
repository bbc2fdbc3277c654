/*
 * Reads the DIDL-Lite metadata of a SetAVTransportURI body by plain substring search rather than
 * an XML parser. TypeCheckingRenderer wraps a FakeRenderer whose script calls answer: every
 * SetAVTransportURI has its parsed item recorded under the mutex, and items whose MIME and UPnP
 * class do not agree are refused with fault 714. Every other action gets a plain success.
 */
#include "support/didl_renderers.h"

#include "common/xml_text.h"

namespace fake {

namespace {

// The text between open and close, or nothing.
std::optional<std::string_view> between(std::string_view text, std::string_view open,
                                        std::string_view close) {
    // Only the first occurrence of open counts, and close is searched for after it; an empty text
    // between them yields an empty view, not nothing.
    const std::size_t from = text.find(open);
    if (from == std::string_view::npos) return std::nullopt;
    const std::size_t start = from + open.size();
    const std::size_t end = text.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(start, end - start);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Whether the item is of a type this renderer plays, described with the class of its kind.
bool playable(const DescribedItem& item) {
    // Matching is by prefix, so "video/mp4" with class "object.item.videoItem.movie" passes,
    // "video/mp4" with "object.item.audioItem" fails, and "text/plain" matches no row and fails.
    static constexpr struct {
        std::string_view mimePrefix;
        std::string_view classPrefix;
    } kKinds[] = {{"video/", "object.item.videoItem"},
                  {"audio/", "object.item.audioItem"},
                  {"image/", "object.item.imageItem"}};
    for (const auto& k : kKinds)
        if (startsWith(item.mime, k.mimePrefix)) return startsWith(item.upnpClass, k.classPrefix);
    return false;
}

}  // namespace

std::optional<DescribedItem> readDescribedItem(std::string_view body) {
    const auto metadata = between(body, "<CurrentURIMetaData>", "</CurrentURIMetaData>");
    // An empty metadata element is treated like a missing one, so the item is not checked.
    if (!metadata || metadata->empty()) return std::nullopt;
    // The metadata arrives escaped inside the SOAP body, so it is unescaped once before its
    // elements are searched, and each element text is unescaped again below.
    const std::string document = unescapeXml(*metadata);
    DescribedItem item;
    if (const auto title = between(document, "<dc:title>", "</dc:title>"))
        item.title = unescapeXml(*title);
    if (const auto upnpClass = between(document, "<upnp:class>", "</upnp:class>"))
        item.upnpClass = unescapeXml(*upnpClass);
    // Only the first protocolInfo attribute in the document is read.
    if (const auto info = between(document, "protocolInfo=\"", "\"")) {
        // http-get:*:MIME:FEATURES
        const std::size_t second = info->find(':', info->find(':') + 1);
        if (second != std::string_view::npos) {
            const std::string_view rest = info->substr(second + 1);
            item.mime = std::string(rest.substr(0, rest.find(':')));
        }
    }
    return item;
}

// The lambda captures this; renderer_ is declared last so that mutex_ and described_ exist before
// its thread can call answer.
TypeCheckingRenderer::TypeCheckingRenderer()
    : renderer_([this](const ControlRequest& request) { return answer(request); }) {}

std::vector<std::optional<DescribedItem>> TypeCheckingRenderer::described() {
    std::lock_guard<std::mutex> lock(mutex_);
    return described_;
}

ControlReply TypeCheckingRenderer::answer(const ControlRequest& request) {
    if (request.action != "SetAVTransportURI") return FakeRenderer::ok(request.action);
    const std::optional<DescribedItem> item = readDescribedItem(request.body);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        described_.push_back(item);
    }
    // An item without metadata is recorded as nothing but still accepted.
    if (item && !playable(*item)) return FakeRenderer::fault(714, "Illegal MIME type");
    return FakeRenderer::ok(request.action);
}

}  // namespace fake
