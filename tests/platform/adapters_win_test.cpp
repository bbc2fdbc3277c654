#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/adapters_win.h"

namespace platform {
namespace {

// A stand-in for GetAdaptersInfo that lists three adapters, the second with two addresses,
// and records the sizes it was asked with.
std::vector<ULONG> askedSizes;
ULONG fakeResult = ERROR_SUCCESS;

ULONG WINAPI threeAdapters(PIP_ADAPTER_INFO block, PULONG size) {
    askedSizes.push_back(*size);
    if (fakeResult != ERROR_SUCCESS) return fakeResult;
    const ULONG need = 3 * sizeof(IP_ADAPTER_INFO) + sizeof(IP_ADDR_STRING);
    if (*size < need) {
        *size = need;
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memset(block, 0, need);
    IP_ADAPTER_INFO* a = block;
    auto* extra = reinterpret_cast<IP_ADDR_STRING*>(a + 3);
    std::strcpy(a[0].IpAddressList.IpAddress.String, "0.0.0.0");
    std::strcpy(a[1].IpAddressList.IpAddress.String, "169.254.1.1");
    a[1].IpAddressList.Next = extra;
    std::strcpy(extra->IpAddress.String, "192.168.1.20");
    std::strcpy(a[2].IpAddressList.IpAddress.String, "10.0.0.2");
    a[0].Next = &a[1];
    a[1].Next = &a[2];
    return ERROR_SUCCESS;
}

TEST(AdapterListWin, AsksAgainWithTheSizeThePlatformNeeds) {
    askedSizes.clear();
    fakeResult = ERROR_SUCCESS;
    AdapterAddresses list;
    ASSERT_EQ(readAdapterAddressesWith(&threeAdapters, &list), AdapterListStatus::Ok);
    ASSERT_EQ(askedSizes.size(), 2u);
    EXPECT_EQ(askedSizes[0], 704u);
    EXPECT_EQ(askedSizes[1], 3 * sizeof(IP_ADAPTER_INFO) + sizeof(IP_ADDR_STRING));
    const std::vector<std::vector<std::string>> want = {
        {"0.0.0.0"}, {"169.254.1.1", "192.168.1.20"}, {"10.0.0.2"}};
    EXPECT_EQ(list.adapters, want);
}

TEST(AdapterListWin, NoAdaptersIsAFailure) {
    askedSizes.clear();
    fakeResult = ERROR_NO_DATA;
    AdapterAddresses list;
    EXPECT_EQ(readAdapterAddressesWith(&threeAdapters, &list), AdapterListStatus::Failed);
    EXPECT_EQ(askedSizes.size(), 1u);
    fakeResult = ERROR_SUCCESS;
}

}  // namespace
}  // namespace platform
