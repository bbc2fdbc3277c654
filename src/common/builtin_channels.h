#pragma once

#include <vector>

#include "common/channel.h"

// The channels the address list starts with. Names are GBK; the field widths are fixed.
struct ChannelEntry {
    char name[30];
    char url[430];
};

inline constexpr int kBuiltinChannelCount = 7;
extern const ChannelEntry builtinChannels[kBuiltinChannelCount];

// The built-in rows as the list holds them (UTF-8).
std::vector<ui::Channel> builtinChannelRows();

// The address edit's text at start.
extern const char kDefaultAddress[];
