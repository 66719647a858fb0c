// Message serialisation of both protocol versions and the parsing of join bindings.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "realtime/protocol.hpp"

namespace tarnel::realtime {
namespace {

namespace json = boost::json;

TEST(RealtimeProtocol, BothVersionsRoundTrip)
{
    auto m1 =
        decode(R"({"topic":"realtime:x","event":"phx_join","payload":{"a":1},"ref":"3","join_ref":"3"})", Vsn::v1);
    EXPECT_EQ(m1.topic, "realtime:x");
    EXPECT_EQ(m1.event, "phx_join");
    EXPECT_EQ(m1.ref, json::value("3"));
    auto m2 = decode(R"(["3","4","realtime:x","phx_leave",{}])", Vsn::v2);
    EXPECT_EQ(m2.join_ref, json::value("3"));
    EXPECT_EQ(m2.ref, json::value("4"));
    EXPECT_EQ(m2.event, "phx_leave");

    EXPECT_EQ(json::parse(reply(m2, true, {}, Vsn::v2)),
              json::parse(R"(["3","4","realtime:x","phx_reply",{"status":"ok","response":{}}])"));
    EXPECT_EQ(json::parse(reply(m1, false, {{"reason", "nein"}}, Vsn::v1)),
              json::parse(R"({"topic":"realtime:x","event":"phx_reply","ref":"3","join_ref":"3",
                            "payload":{"status":"error","response":{"reason":"nein"}}})"));
    // A heartbeat without join_ref (the v1 client omits or nulls it).
    auto hb = decode(R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"9"})", Vsn::v1);
    EXPECT_TRUE(hb.join_ref.is_null());
}

TEST(RealtimeProtocol, MalformedMessagesAreRefused)
{
    struct Case {
        const char *text;
        Vsn vsn;
    } cases[] = {
        {"not json", Vsn::v1},
        {"[1,2,3]", Vsn::v1},
        {R"({"topic":5,"event":"x","payload":{}})", Vsn::v1},
        {R"({"topic":"t","event":"x","payload":[1]})", Vsn::v1},
        {R"({"topic":"t","event":"x","payload":{},"ref":{"a":1}})", Vsn::v1},
        {R"({"topic":"t","event":"x","payload":{}})", Vsn::v2},
        {R"(["1","2","t","x"])", Vsn::v2},
        {R"(["1","2","t",7,{}])", Vsn::v2},
    };
    for (const auto &c : cases)
        EXPECT_THROW(decode(c.text, c.vsn), ProtocolError) << c.text;
}

TEST(RealtimeProtocol, VersionFromQuery)
{
    EXPECT_EQ(parse_vsn(""), Vsn::v1);
    EXPECT_EQ(parse_vsn("apikey=k&vsn=1.0.0"), Vsn::v1);
    EXPECT_EQ(parse_vsn("vsn=2.0.0&apikey=k"), Vsn::v2);
    EXPECT_EQ(parse_vsn("vsn=3.0.0"), std::nullopt);
}

TEST(RealtimeProtocol, Bindings)
{
    Binding b;
    ASSERT_EQ(parse_binding(json::parse(R"({"event":"insert","schema":"public","table":"t",
                                          "filter":"project_id=eq.a=b"})"),
                            b),
              std::nullopt);
    EXPECT_EQ(b.event, "INSERT");
    EXPECT_EQ(b.filter_column, "project_id");
    EXPECT_EQ(b.filter_value, "a=b");
    Binding d;
    ASSERT_EQ(parse_binding(json::parse(R"({"table":"t"})"), d), std::nullopt);
    EXPECT_EQ(d.event, "*");
    EXPECT_EQ(d.schema, "public");
    EXPECT_TRUE(d.filter.empty());

    const char *bad[] = {
        R"("t")",
        R"({"event":"TRUNCATE","table":"t"})",
        R"({"event":"*","schema":"auth","table":"users"})",
        R"({"event":"*"})",
        R"({"table":""})",
        R"({"table":"t","filter":"organization_id=neq.1"})",
        R"({"table":"t","filter":"=eq.1"})",
        R"({"table":"t","filter":"a;b=eq.1"})",
        R"({"table":"t","filter":7})",
    };
    for (const char *t : bad) {
        Binding x;
        auto why = parse_binding(json::parse(t), x);
        ASSERT_TRUE(why.has_value()) << t;
        EXPECT_FALSE(why->empty());
    }
}

} // namespace
} // namespace tarnel::realtime
