/*
 * Reads the IPv4 addresses of each adapter from the adapter list that a query fills in: one
 * request at a first size, then at most one retry at the size the query reports it needs.
 */
#include "platform/adapters_win.h"

#include <cstdlib>
#include <memory>

namespace platform {
namespace {

// The block comes from malloc, so it is freed with free.
struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
};
using Block = std::unique_ptr<void, FreeBlock>;

}  // namespace

AdapterListStatus readAdapterAddressesWith(AdaptersInfoQuery query, AdapterAddresses* out) {
    ULONG size = ADAPTER_INFO_FIRST_SIZE;
    Block block(std::malloc(size));
    if (!block) return AdapterListStatus::Failed;
    ULONG result = query(static_cast<PIP_ADAPTER_INFO>(block.get()), &size);
    // A second overflow is not retried and fails at the next check.
    if (result == ERROR_BUFFER_OVERFLOW) {
        block.reset(std::malloc(size));
        if (!block) return AdapterListStatus::Failed;
        result = query(static_cast<PIP_ADAPTER_INFO>(block.get()), &size);
    }
    if (result != ERROR_SUCCESS) return AdapterListStatus::Failed;

    for (auto* adapter = static_cast<const IP_ADAPTER_INFO*>(block.get()); adapter != nullptr;
         adapter = adapter->Next) {
        std::vector<std::string> addresses;
        // The first address is stored inline in the adapter entry, and the rest are chained
        // through Next.
        for (const IP_ADDR_STRING* a = &adapter->IpAddressList; a != nullptr; a = a->Next) {
            // The text is a fixed 16-byte field; never read past it.
            const char* text = a->IpAddress.String;
            std::size_t n = 0;
            while (n < sizeof a->IpAddress.String && text[n] != '\0') ++n;
            addresses.emplace_back(text, n);
        }
        out->adapters.push_back(std::move(addresses));
    }
    return AdapterListStatus::Ok;
}

AdapterListStatus readAdapterAddresses(AdapterAddresses* out) {
    return readAdapterAddressesWith(&GetAdaptersInfo, out);
}

}  // namespace platform
