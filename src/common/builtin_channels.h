#pragma once

// The channels the address list starts with. Names are GBK; the field widths are fixed.
struct ChannelEntry {
    char name[30];
    char url[430];
};

inline constexpr int kBuiltinChannelCount = 7;
extern const ChannelEntry builtinChannels[kBuiltinChannelCount];

// The address edit's text at start.
extern const char kDefaultAddress[];
