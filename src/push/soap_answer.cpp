/*
 * Reads UPnP SOAP control answers by scanning text rather than parsing XML. findElementText finds
 * the first element with a given local name and returns its trimmed, unescaped text. readUpnpFault
 * builds a fault from four such lookups. endsSoapEnvelope tells whether a body already ends with
 * the envelope's close tag.
 */
#include "push/soap_answer.h"

#include <cctype>
#include <cstdint>

#include "common/strings.h"
#include "common/utf.h"

namespace {

bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' ||
           c == ':';
}

}  // namespace

std::optional<std::string> findElementText(std::string_view xml, std::string_view localName) {
    std::size_t pos = 0;
    while ((pos = xml.find('<', pos)) != std::string_view::npos) {
        std::size_t nameStart = pos + 1;
        std::size_t nameEnd = nameStart;
        while (nameEnd < xml.size() && isNameChar(xml[nameEnd])) ++nameEnd;
        std::string_view qname = xml.substr(nameStart, nameEnd - nameStart);
        const std::size_t colon = qname.rfind(':');
        const std::string_view local =
            colon == std::string_view::npos ? qname : qname.substr(colon + 1);
        pos = nameEnd;
        // The scan resumes after the name either way, so a later element can still match; a name
        // cut off at the end of the text is skipped.
        if (local != localName || nameEnd >= xml.size()) continue;
        const char after = xml[nameEnd];
        // Only '>', '/' or a blank may follow a tag name; any other character means this '<' is
        // not taken as a start tag.
        if (after != '>' && after != ' ' && after != '\t' && after != '\r' && after != '\n' &&
            after != '/')
            continue;
        const std::size_t close = xml.find('>', nameEnd);
        if (close == std::string_view::npos) return std::nullopt;
        if (xml[close - 1] == '/') return std::string();  // <name/>
        // The close tag is looked up with the prefix the start tag used: "<u:errorCode>" ends at
        // "</u:errorCode>".
        const std::string endTag = "</" + std::string(qname);
        const std::size_t end = xml.find(endTag, close + 1);
        if (end == std::string_view::npos) return std::nullopt;
        return unescapeXml(trimWhitespace(xml.substr(close + 1, end - close - 1)));
    }
    return std::nullopt;
}

std::optional<UpnpFault> readUpnpFault(std::string_view body) {
    auto code = findElementText(body, "errorCode");
    auto description = findElementText(body, "errorDescription");
    auto faultString = findElementText(body, "faultstring");
    const bool hasFault = findElementText(body, "Fault").has_value();
    // A faultstring alone does not make a fault; an errorCode, an errorDescription or a Fault
    // element does.
    if (!code && !description && !hasFault) return std::nullopt;
    UpnpFault f;
    if (code) f.errorCode = *code;
    if (description) f.errorDescription = *description;
    if (faultString) f.faultString = *faultString;
    return f;
}

bool endsSoapEnvelope(std::string_view text) {
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    if (last == std::string_view::npos || text[last] != '>') return false;
    const std::size_t open = text.rfind("</", last);
    if (open == std::string_view::npos) return false;
    const std::string_view name = trimWhitespace(text.substr(open + 2, last - open - 2));
    constexpr std::string_view ENVELOPE_ELEMENT = "Envelope";
    // The close tag's name must end in "Envelope" and be either that alone or preceded by a prefix
    // colon: "s:Envelope" passes, "SoapEnvelope" does not.
    if (name.size() < ENVELOPE_ELEMENT.size() || name.substr(name.size() - ENVELOPE_ELEMENT.size()) != ENVELOPE_ELEMENT)
        return false;
    return name.size() == ENVELOPE_ELEMENT.size() || name[name.size() - ENVELOPE_ELEMENT.size() - 1] == ':';
}
