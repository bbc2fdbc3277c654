// CTest label: threads
#include "channels/channel_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "channels/channel_test_support.h"

using Rows = std::vector<ui::Channel>;

namespace {

// The sorted insertion written out plainly: a linear duplicate scan and a walk from the
// head, comparing sort keys. The indexed list must give exactly its order.
Rows plainListOrder(const Rows& rows) {
    struct Node {
        std::string name, url;
        Node* next;
    };
    std::vector<std::unique_ptr<Node>> owned;
    Node* head = nullptr;
    for (const auto& r : rows) {
        bool dup = false;
        for (Node* n = head; n && !dup; n = n->next) dup = n->url == r.url;
        if (dup) continue;
        owned.push_back(std::make_unique<Node>(Node{r.name, r.url, nullptr}));
        Node* node = owned.back().get();
        if (!head) {
            head = node;
        } else if (channelSortKey(head->name) > channelSortKey(node->name)) {
            node->next = head;
            head = node;
        } else {
            Node* prev = head;
            while (prev->next && channelSortKey(prev->next->name) < channelSortKey(node->name))
                prev = prev->next;
            node->next = prev->next;
            prev->next = node;
        }
    }
    Rows out;
    for (Node* n = head; n; n = n->next) out.push_back({n->name, n->url});
    return out;
}

}  // namespace

TEST(ChannelDedup, BuiltinChannelsSortByNameBytes) {
    const Rows got = deduplicateChannels(builtinRows());
    std::vector<std::string> names;
    for (const auto& r : got) names.push_back(r.name);
    // In GBK order (dong, hu, zhe), as the list has always sorted them; in UTF-8 byte order
    // 浙江 would come before 湖南.
    EXPECT_EQ(names, (std::vector<std::string>{"CCTV1", "CCTV2", "CCTV3", "CCTV4", "东方卫视",
                                               "湖南卫视", "浙江卫视"}));
    EXPECT_EQ(got.size(), 7u);
}

TEST(ChannelDedup, NamesSortByGbkThenByCodePoint) {
    // Each pair: the first name sorts before the second.
    const std::vector<std::pair<std::string, std::string>> less = {
        {"CCTV1", "cctv"},
        {"cctv", "ü"},         // ASCII before GBK; ü is a GBK pinyin letter (A8B9)
        {"ü", "东方"},         // ... which comes before the characters (B6AB)
        {"东", "东方"},
        {"东方", "湖南"},      // dong, hu, zhe: GBK order, not UTF-8's
        {"湖南", "浙江"},
        {"浙江", "قناة"},      // a character GBK lacks: after every one it has
        {"قناة", "뉴스"},      // ... and among those by code point (U+0642, U+B274)
        {"뉴스", "\xF0\x9F\x93\xBA"},  // U+1F4FA, past the BMP
        {"湖南东", "湖南Ü"},
    };
    for (const auto& [a, b] : less) {
        EXPECT_LT(channelSortKey(a), channelSortKey(b)) << a << " < " << b;
        EXPECT_EQ(deduplicateChannels({{b, "2"}, {a, "1"}}), (Rows{{a, "1"}, {b, "2"}})) << a;
    }
    EXPECT_NE(channelSortKey("Ünï"), channelSortKey("Ün?"));
    EXPECT_NE(channelSortKey("뉴"), channelSortKey("?"));
}

TEST(ChannelDedup, Table) {
    struct Case {
        const char* what;
        Rows in;
        Rows want;
    };
    const Case cases[] = {
        {"empty", {}, {}},
        {"one row", {{"z", "u"}}, {{"z", "u"}}},
        {"equal names after a smaller head",
         {{"A", "a"}, {"B", "1"}, {"B", "2"}, {"B", "3"}},
         {{"A", "a"}, {"B", "3"}, {"B", "2"}, {"B", "1"}}},
        {"equal names at the head",
         {{"B", "1"}, {"B", "2"}, {"B", "3"}},
         {{"B", "1"}, {"B", "3"}, {"B", "2"}}},
        {"second run over the first run's result",
         {{"A", "a"}, {"B", "3"}, {"B", "2"}, {"B", "1"}},
         {{"A", "a"}, {"B", "1"}, {"B", "2"}, {"B", "3"}}},
        {"a smaller name arrives between equal ones",
         {{"B", "1"}, {"B", "2"}, {"A", "a"}, {"B", "3"}},
         {{"A", "a"}, {"B", "3"}, {"B", "1"}, {"B", "2"}}},
        {"same URL: the upper row stays with its name",
         {{"Z", "http://x"}, {"A", "http://x"}},
         {{"Z", "http://x"}}},
        {"empty URLs: only the upper row stays",
         {{"B", ""}, {"A", ""}, {"C", "u"}},
         {{"B", ""}, {"C", "u"}}},
        {"letter case, trailing slash and space make URLs differ",
         {{"a", "http://x/A"}, {"b", "http://x/a"}, {"c", "http://x/a/"}, {"d", "http://x/a "}},
         {{"a", "http://x/A"}, {"b", "http://x/a"}, {"c", "http://x/a/"}, {"d", "http://x/a "}}},
        {"byte-wise and case-sensitive names",
         {{"cctv", "1"}, {"东", "2"}, {"CCTV1", "3"}, {"CCTV10", "4"}},
         {{"CCTV1", "3"}, {"CCTV10", "4"}, {"cctv", "1"}, {"东", "2"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deduplicateChannels(c.in), c.want) << c.what;
        EXPECT_EQ(plainListOrder(c.in), c.want) << c.what << " (plain list)";
    }
}

// Long URLs that agree on their first thousand bytes are still different channels, and
// long names come back whole.
TEST(ChannelDedup, LongCellsAreComparedAndKeptWhole) {
    const std::string name(300, 'N');
    const std::string base = "http://cdn.example/" + std::string(1200, 't');
    const Rows got =
        deduplicateChannels({{name, base + "1"}, {name, base + "2"}, {"x", base + "1"}});
    EXPECT_EQ(got, (Rows{{name, base + "1"}, {name, base + "2"}}));
}

TEST(ChannelDedup, MatchesThePlainListOnRandomRows) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        const int n = static_cast<int>(rng() % 40);
        const int names = 1 + static_cast<int>(rng() % 5);
        const int urls = 1 + static_cast<int>(rng() % 30);
        Rows rows;
        for (int i = 0; i < n; ++i) {
            std::string name(1, static_cast<char>('A' + rng() % names));
            // Characters in GBK and not, which sort after every ASCII one.
            if (rng() % 4 == 0) name += (rng() % 2 == 0) ? "东" : "뉴";
            std::string url;
            if (rng() % 8 != 0) url = std::to_string(rng() % urls);
            rows.push_back({name, url});
        }
        ASSERT_EQ(deduplicateChannels(rows), plainListOrder(rows)) << "round " << round;
    }
}

TEST(ChannelDedup, FreedListIsEmptyAndReusable) {
    ChannelList list;
    insertChannelSorted(list, "B", "1");
    insertChannelSorted(list, "A", "2");
    insertChannelSorted(list, "C", "1");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list.head()->name, "A");
    freeChannelList(list);
    EXPECT_EQ(list.head(), nullptr);
    EXPECT_EQ(list.size(), 0u);
    insertChannelSorted(list, "C", "1");  // the URL is no longer known
    ASSERT_NE(list.head(), nullptr);
    EXPECT_EQ(list.head()->name, "C");
    EXPECT_EQ(list.head()->next, nullptr);
}
