// The query-string parser on its own: structure of what it accepts, refusal of what it must not.
#include <gtest/gtest.h>

#include "rest/query_parser.hpp"

namespace tarnel::rest {
namespace {

TEST(QueryParser, SelectTree)
{
    // Five items: a star, the alias titel for column name, a cast to text, an embed with alias,
    // hint and two children, and an inner embed.
    auto items = parse_select("*,titel:name,budget::text,category:wiki_categories!fk_cat(name,color),todos!inner(*)");
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].kind, SelectItem::Kind::star);
    EXPECT_EQ(items[1].alias, "titel");
    EXPECT_EQ(items[1].name, "name");
    EXPECT_EQ(items[2].cast, "text");
    EXPECT_EQ(items[3].kind, SelectItem::Kind::embed);
    // key() returns the alias, not the name of the embedded table.
    EXPECT_EQ(items[3].key(), "category");
    EXPECT_EQ(items[3].hint, "fk_cat");
    EXPECT_EQ(items[3].children.size(), 2u);
    EXPECT_TRUE(items[4].inner);
}

TEST(QueryParser, FiltersAndGroups)
{
    auto q = parse_query("name=not.in.(%22a,b%22,c)&todos.done=is.true&or=(a.eq.1,and(b.gt.2,c.like.*x*))"
                         "&not.and=(d.eq.%22),(%22)&order=a.desc.nullslast,b&limit=5&todos.limit=2&offset=1");
    // Nodes are keyed by embed path; the empty path is the top-level table.
    auto &root = q.nodes.at({});
    ASSERT_EQ(root.conditions.size(), 3u);
    const auto &f = root.conditions[0].filter;
    EXPECT_TRUE(f.negated);
    EXPECT_EQ(f.op, Op::in);
    EXPECT_EQ(f.list, (std::vector<std::string>{"a,b", "c"}));
    const auto &g = root.conditions[1];
    ASSERT_TRUE(g.is_group);
    EXPECT_TRUE(g.is_or);
    ASSERT_EQ(g.children.size(), 2u);
    EXPECT_EQ(g.children[1].children[1].filter.value, "%x%");
    const auto &n = root.conditions[2];
    EXPECT_TRUE(n.negated);
    EXPECT_FALSE(n.is_or);
    EXPECT_EQ(n.children[0].filter.value, "),(");
    EXPECT_EQ(root.order.size(), 2u);
    EXPECT_TRUE(root.order[0].desc);
    // nullslast sets nulls_first to false rather than leaving it empty.
    EXPECT_EQ(root.order[0].nulls_first, std::optional<bool>(false));
    EXPECT_EQ(*root.limit, 5);
    EXPECT_EQ(*root.offset, 1);
    auto &todos = q.nodes.at({"todos"});
    EXPECT_EQ(todos.conditions[0].filter.is, IsValue::true_);
    EXPECT_EQ(*todos.limit, 2);
}

TEST(QueryParser, ValuesKeepDotsAndDecodePlus)
{
    // Dots after the operator stay in the value; + decodes to a space, while %2B gives a literal
    // plus.
    auto q = parse_query("budget=eq.2500.5&note=eq.a+b%2Bc");
    auto &c = q.nodes.at({}).conditions;
    EXPECT_EQ(c[0].filter.value, "2500.5");
    EXPECT_EQ(c[1].filter.value, "a b+c");
}

TEST(QueryParser, RefusesMalformedInput)
{
    // Unknown operators, missing values, unbalanced parentheses and quotes, bad percent escapes
    // including %00 and %FF, a semicolon in select, and an empty path segment all have to raise
    // ParseError.
    for (const char *bad : {"a=xx.1", "a=eq", "a=in.1,2", "a=is.maybe", "or=(a.eq.1", "or=a.eq.1", "or=()",
                            "select=a(b", "select=a)", "order=a.up", "limit=x", "offset=-3", "a=eq.%G1", "a=eq.%",
                            "a=eq.%FF", "a=eq.%00", "select=a;drop", "or=(a.eq.\"x)", "a..b=eq.1"}) {
        EXPECT_THROW(parse_query(bad), ParseError) << bad;
    }
    // Forty nested and( groups, none of them closed, must be refused as well.
    std::string deep = "or=(";
    for (int i = 0; i < 40; ++i)
        deep += "and(";
    EXPECT_THROW(parse_query(deep + "a.eq.1"), ParseError);
}

} // namespace
} // namespace tarnel::rest
