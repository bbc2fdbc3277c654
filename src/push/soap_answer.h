#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/xml_text.h"

// A UPnP error read from a control answer's body.
struct UpnpFault {
    std::string errorCode;         // e.g. "701"; empty when the answer names none
    std::string errorDescription;  // unescaped; empty when absent
    std::string faultString;       // the SOAP faultstring, e.g. "UPnPError"
};

// Finds a SOAP fault or a UPnPError in body. An answer without either has no fault, whatever
// its status.
std::optional<UpnpFault> readUpnpFault(std::string_view body);

// The text of the first element named localName (any namespace prefix), entities decoded.
std::optional<std::string> findElementText(std::string_view xml, std::string_view localName);

// Whether text ends with the close tag of a SOAP envelope ("</s:Envelope>", any prefix or
// none), blanks and line breaks after it allowed. A control answer without a length is whole
// there, whether or not the renderer closes the connection.
bool endsSoapEnvelope(std::string_view text);
