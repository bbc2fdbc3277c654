#pragma once

#include <iphlpapi.h>
#include <winsock2.h>

#include "platform/adapters.h"

namespace platform {

// The size of the first request: room for one adapter entry. When the platform needs more it
// says how much, and the list is asked for once more with that size.
inline constexpr ULONG ADAPTER_INFO_FIRST_SIZE = 704;

using AdaptersInfoQuery = ULONG(WINAPI*)(PIP_ADAPTER_INFO, PULONG);

// readAdapterAddresses with the platform call passed in (GetAdaptersInfo in the program).
AdapterListStatus readAdapterAddressesWith(AdaptersInfoQuery query, AdapterAddresses* out);

}  // namespace platform
