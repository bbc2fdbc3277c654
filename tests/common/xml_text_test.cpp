#include "common/xml_text.h"

#include <gtest/gtest.h>

namespace {

TEST(XmlText, EntitiesAndCharacterReferencesDecodeAndAnythingElseStays) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Tom &amp; Jerry", "Tom & Jerry"},
        {"&lt;a&gt; &quot;b&quot; &apos;c&apos;", "<a> \"b\" 'c'"},
        {"&#65;&#x42;&#X43;", "ABC"},
        {"&#x5BA2;&#21381;", "\xe5\xae\xa2\xe5\x8e\x85"},  // 客厅
        {"&#x1F4FA;", "\xf0\x9f\x93\xba"},                 // beyond the BMP: four bytes
        {"&amp;amp;", "&amp;"},                            // decoded once, not twice
        // Not entities: kept as written.
        {"a & b", "a & b"},
        {"&unknown;", "&unknown;"},
        {"&#xD800;&#0;&#x110000;", "&#xD800;&#0;&#x110000;"},  // no such characters
        {"&#;&#x;", "&#;&#x;"},
        {"&amp", "&amp"},
        {"&verylongnamethatisnoentity;", "&verylongnamethatisnoentity;"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(unescapeXml(c.in), c.out) << c.in;
}

}  // namespace
