#pragma once

#include <string>
#include <vector>

// The IPv4 addresses of this machine's network adapters, as the platform lists them:
// adapters in the platform's order, each with its address texts in order.
namespace platform {

struct AdapterAddresses {
    std::vector<std::vector<std::string>> adapters;
};

enum class AdapterListStatus {
    Ok,
    Failed,  // the socket library, memory or the platform's list could not be had
};

// Reads the adapter list. An adapter that is up but has no IPv4 address is listed with the
// text "0.0.0.0", the way Windows reports it.
AdapterListStatus readAdapterAddresses(AdapterAddresses* out);

}  // namespace platform
