#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/channel.h"

// The channel list a de-duplication run builds: kept rows in a singly linked list, sorted by
// name (by channelSortKey, byte-wise as strcmp on unsigned bytes), each URL at most once.
struct ChannelNode {
    std::string name;  // UTF-8
    std::string sortKey;
    std::string url;
    ChannelNode* next = nullptr;
};

// One list per run, so two runs never share one. The indexes beside the links find a
// duplicate URL and a node's place without walking the list; the order they give is the
// order of the plain walk from the head.
class ChannelList {
  public:
    ChannelList() = default;
    ChannelList(const ChannelList&) = delete;
    ChannelList& operator=(const ChannelList&) = delete;

    const ChannelNode* head() const { return head_; }
    std::size_t size() const { return nodes_.size(); }

  private:
    friend void insertChannelSorted(ChannelList& list, std::string_view name, std::string_view url);
    friend void freeChannelList(ChannelList& list);

    // The nodes that share one name lie next to each other in the list.
    struct NameRun {
        ChannelNode* first;
        ChannelNode* last;
    };

    std::deque<ChannelNode> nodes_;  // owns the nodes; a deque never moves them
    ChannelNode* head_ = nullptr;
    std::map<std::string_view, NameRun> runs_;  // keys view the sort keys of their first nodes
    std::unordered_set<std::string_view> urls_;
};

// What names sort by: the name's GBK bytes, so Chinese names keep the order the list has
// always given them (pinyin for the common characters) and ASCII sorts as ASCII; a
// character GBK lacks (Korean, Arabic, most accented letters) sorts after every character
// GBK has, by its code point. Two well-formed names have one key only when they are one.
std::string channelSortKey(std::string_view utf8Name);

// Adds a row unless its URL (compared byte for byte, the empty URL included) is already in
// the list. The new node goes before the first node whose name is not less than its own,
// except that when the head itself has that name it goes right after the head.
void insertChannelSorted(ChannelList& list, std::string_view name, std::string_view url);

// Empties the list.
void freeChannelList(ChannelList& list);

// The rows as a run keeps them, in list order.
std::vector<ui::Channel> deduplicateChannels(const std::vector<ui::Channel>& rows);
