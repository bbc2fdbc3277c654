#include "channels/channel_list.h"

#include <iterator>

void insertChannelSorted(ChannelList& list, std::string_view name, std::string_view url) {
    if (list.urls_.contains(url)) return;
    ChannelNode& node = list.nodes_.emplace_back();
    node.name.assign(name);
    node.url.assign(url);
    list.urls_.insert(node.url);

    auto [run, added] = list.runs_.try_emplace(node.name, ChannelList::NameRun{&node, &node});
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
