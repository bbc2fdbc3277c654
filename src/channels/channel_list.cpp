#include "channels/channel_list.h"

#include <algorithm>
#include <iterator>

#include "common/utf.h"
#include "platform/codepage.h"

std::string channelSortKey(std::string_view utf8Name) {
    using codepage::CodePage;
    if (std::all_of(utf8Name.begin(), utf8Name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return std::string(utf8Name);
    }
    const std::u16string wide = utf8ToUtf16(utf8Name);
    std::string gbk = codepage::fromUtf16(wide, CodePage::Gbk);
    if (codepage::toUtf16(gbk, CodePage::Gbk) == wide) return gbk;
    // Some character is not in GBK: one character at a time. 0xFF starts no GBK character,
    // so what follows it sorts after them all; the code point's three bytes order the rest.
    std::string key;
    for (std::size_t i = 0; i < wide.size();) {
        const bool pair = i + 1 < wide.size() && wide[i] >= 0xD800 && wide[i] < 0xDC00 &&
                          wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000;
        const std::u16string_view one(wide.data() + i, pair ? 2 : 1);
        i += one.size();
        if (one[0] < 0x80) {
            key += static_cast<char>(one[0]);
            continue;
        }
        const std::string bytes = codepage::fromUtf16(one, CodePage::Gbk);
        if (codepage::toUtf16(bytes, CodePage::Gbk) == one) {
            key += bytes;
            continue;
        }
        const char32_t cp = pair ? 0x10000 + ((static_cast<char32_t>(one[0]) - 0xD800) << 10) +
                                       (static_cast<char32_t>(one[1]) - 0xDC00)
                                 : one[0];
        key += '\xFF';
        key += static_cast<char>(cp >> 16);
        key += static_cast<char>((cp >> 8) & 0xFF);
        key += static_cast<char>(cp & 0xFF);
    }
    return key;
}

void insertChannelSorted(ChannelList& list, std::string_view name, std::string_view url) {
    if (list.urls_.contains(url)) return;
    ChannelNode& node = list.nodes_.emplace_back();
    node.name.assign(name);
    node.sortKey = channelSortKey(name);
    node.url.assign(url);
    list.urls_.insert(node.url);

    auto [run, added] = list.runs_.try_emplace(node.sortKey, ChannelList::NameRun{&node, &node});
    if (added) {
        // A new name: between the last node of the name before it and the first of the
        // name after it.
        const auto after = std::next(run);
        node.next = after == list.runs_.end() ? nullptr : after->second.first;
        if (run == list.runs_.begin())
            list.head_ = &node;
        else
            std::prev(run)->second.last->next = &node;
    } else if (run == list.runs_.begin()) {
        // The head has this name: the walk for a place starts after the head, so the node
        // lands second among its equals.
        ChannelNode* head = run->second.first;
        node.next = head->next;
        head->next = &node;
        if (run->second.last == head) run->second.last = &node;
    } else {
        // Before every node that already has this name.
        node.next = run->second.first;
        std::prev(run)->second.last->next = &node;
        run->second.first = &node;
    }
}

void freeChannelList(ChannelList& list) {
    list.runs_.clear();
    list.urls_.clear();
    list.head_ = nullptr;
    list.nodes_.clear();
}

std::vector<ui::Channel> deduplicateChannels(const std::vector<ui::Channel>& rows) {
    ChannelList list;
    for (const auto& row : rows) insertChannelSorted(list, row.name, row.url);
    std::vector<ui::Channel> kept;
    kept.reserve(list.size());
    for (const ChannelNode* n = list.head(); n; n = n->next) kept.push_back({n->name, n->url});
    freeChannelList(list);
    return kept;
}
