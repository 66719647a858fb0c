// Bounded randomized run of parser + SQL builder over a small fixed schema. Whatever the
// query string, a built statement must use exactly the values it binds: $1..$n, each at least
// once, where n is the number of parameters. PostgreSQL refuses anything else at bind time
// (a prepared statement takes exactly the parameters its text uses).
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "core/api_error.hpp"
#include "fuzz_seeds.hpp"
#include "rest/query_parser.hpp"
#include "rest/sql_builder.hpp"

namespace {

using namespace tarnel;

// Sets only name and type; every other db::Column field keeps its default.
db::Column col(std::string name, std::string type)
{
    db::Column c;
    c.name = std::move(name);
    c.type = std::move(type);
    return c;
}

// Four tables, each keyed on "id", and two foreign keys (project_todos to projects, wiki_articles
// to wiki_categories), so that seed embeds such as project_todos(*) and
// category:wiki_categories(name) can resolve. It also has three functions: project_count with one
// argument, projects_of whose set of rows has the projects row type, and touch with no arguments
// and ret_kind 'v'.
db::Schema fixture()
{
    db::Schema s;
    // Stores the table under its name, so a repeated name would replace the earlier table.
    auto table = [&](std::string name, std::vector<db::Column> cols) {
        db::Table t;
        t.name = name;
        t.columns = std::move(cols);
        t.primary_key = {"id"};
        s.tables[name] = std::move(t);
    };
    table("projects", {col("id", "uuid"), col("organization_id", "uuid"), col("name", "text"), col("status", "text"),
                       col("budget", "numeric"), col("starts_on", "date")});
    table("project_todos", {col("id", "uuid"), col("project_id", "uuid"), col("title", "text"), col("done", "boolean"),
                            col("position", "integer")});
    table("wiki_categories", {col("id", "uuid"), col("name", "text"), col("color", "text")});
    table("wiki_articles", {col("id", "uuid"), col("category_id", "uuid"), col("title", "text")});
    s.foreign_keys.push_back(
        {"project_todos_project_id_fkey", "project_todos", {"project_id"}, "projects", {"id"}, false});
    s.foreign_keys.push_back({"fk", "wiki_articles", {"category_id"}, "wiki_categories", {"id"}, false});
    db::Function count;
    count.name = "project_count";
    count.args = {{"p_org_id", "uuid", false, false}};
    count.volatility = 's';
    s.functions.emplace(count.name, count);
    db::Function rows;
    rows.name = "projects_of";
    rows.args = {{"p_org_id", "uuid", false, false}, {"p_names", "text[]", true, true}};
    rows.returns_set = true;
    rows.ret_kind = 'c';
    rows.ret_table = "projects";
    rows.volatility = 's';
    s.functions.emplace(rows.name, rows);
    db::Function touch;
    touch.name = "touch";
    touch.ret_kind = 'v';
    s.functions.emplace(touch.name, touch);
    return s;
}

// Placeholders $n of the text; identifiers and literals the builder writes hold no '$'.
void expect_parameters_match(const db::Statement &st, const std::string &input)
{
    // Each '$' followed by a digit starts a decimal number, e.g. "$12" gives 12. A placeholder
    // repeated in the text counts once, because a set allows each value only once.
    std::set<std::size_t> used;
    for (std::size_t i = 0; i < st.sql.size(); ++i) {
        if (st.sql[i] != '$' || i + 1 >= st.sql.size() || !std::isdigit(static_cast<unsigned char>(st.sql[i + 1])))
            continue;
        std::size_t n = 0, j = i + 1;
        while (j < st.sql.size() && std::isdigit(static_cast<unsigned char>(st.sql[j])))
            n = n * 10 + (st.sql[j++] - '0');
        used.insert(n);
    }
    std::set<std::size_t> bound;
    // For three params this is {1,2,3}. The comparison therefore fails on $0, on a gap, on a
    // number above n, or on a bound value the text never uses. With no params, both sets are
    // empty.
    for (std::size_t k = 1; k <= st.params.size(); ++k)
        bound.insert(k);
    EXPECT_EQ(used, bound) << "input: " << input << "\nsql: " << st.sql;
}

// Only ApiError and ParseError count as accepted refusals. Any other exception leaves attempt and
// fails the test.
template <class F> void attempt(F &&build, const std::string &input)
{
    try {
        expect_parameters_match(build(), input);
    } catch (const ApiError &) {
        // a refusal with a proper answer
    } catch (const rest::ParseError &) { }
}

// The nine built-in shapes are always appended, so the corpus is never empty and rng() %
// corpus.size() is defined even with an empty seed directory.
std::vector<std::string> seeds()
{
    auto out = fuzz::read_seeds(TARNEL_FUZZ_SEEDS);
    // Simple shapes the app sends, so the mutations start from statements that build.
    for (const char *s :
         {"select=*", "select=id,name&id=eq.1&limit=1", "name=eq.a&order=name",
          "select=*,project_todos(*)&project_todos.order=position", "select=*,category:wiki_categories(name)",
          "title=in.(a,b)&select=title,done", "on_conflict=id&columns=title,done", "limit=5&offset=10",
          "select=name&or=(budget.gt.1,name.is.null)"})
        out.emplace_back(s);
    return out;
}

TEST(BuilderFuzz, StatementsUseExactlyTheValuesTheyBind)
{
    const auto schema = fixture();
    const auto corpus = seeds();
    const std::vector<std::string> tables = {"projects", "project_todos", "wiki_articles"};
    const std::vector<std::string> bodies = {"{}", "[]", R"({"name":"x","budget":1})",
                                             R"([{"title":"a"},{"title":"b","done":true}])", R"({"nope":1})"};
    // A fixed seed replays the same 6000 inputs on every run, so a failure reproduces.
    std::mt19937 rng(20261214);
    const std::string alphabet = "()\",.:!*%&=+\\ -_azAZ09";
    for (int round = 0; round < 6000; ++round) {
        std::string s = corpus[rng() % corpus.size()];
        // Zero to three edits; with zero the seed is tried unchanged. Each edit inserts one
        // alphabet character or deletes one, and a deletion drawn at pos == size does nothing.
        int edits = static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
            if (rng() % 2)
                s.insert(pos, 1, alphabet[rng() % alphabet.size()]);
            else if (pos < s.size())
                s.erase(pos, 1);
        }
        // Only strings the parser accepts reach the builders; a ParseError skips the round.
        rest::ParsedQuery q;
        try {
            q = rest::parse_query(s);
        } catch (const rest::ParseError &) {
            continue;
        }
        // wiki_categories is left out of the targets but stays reachable through embeds. The
        // dereference relies on every listed name being in the fixture.
        const auto &t = *schema.table(tables[rng() % tables.size()]);
        rest::ReadOptions ro;
        ro.count_exact = rng() % 2;
        // Limit and offset come from the node under the empty key when there is one, otherwise
        // they stay unset.
        ro.limit = q.nodes.count({}) ? q.nodes.at({}).limit : std::nullopt;
        ro.offset = q.nodes.count({}) ? q.nodes.at({}).offset : std::nullopt;
        rest::WriteOptions wo;
        wo.representation = rng() % 2;
        wo.missing_default = rng() % 2;
        wo.resolution = rng() % 2 ? "merge-duplicates" : "";
        const std::string body = bodies[rng() % bodies.size()];
        // Every body in the list parses. Insert takes any of them, while update needs an object,
        // so "[]" and arrays skip PATCH. The input label gets the method and body appended, so a
        // failure message shows the whole request.
        auto json = boost::json::parse(body);
        attempt([&] { return rest::build_read(schema, t, q, ro); }, s);
        attempt([&] { return rest::build_delete(schema, t, q, wo); }, s);
        attempt([&] { return rest::build_insert(schema, t, q, json, body, wo); }, s + " POST " + body);
        if (json.is_object())
            attempt([&] { return rest::build_update(schema, t, q, json.as_object(), body, wo); }, s + " PATCH " + body);
        bool is_void = false;
        // A random subset of the two arguments, shared by all three calls: this tries missing
        // arguments and, for touch, arguments it does not take.
        boost::json::object args;
        if (rng() % 2)
            args["p_org_id"] = "0a000000-0000-0000-0000-00000000000a";
        if (rng() % 2)
            args["p_names"] = boost::json::array{"a", "b"};
        for (const char *fn : {"project_count", "projects_of", "touch"})
            attempt([&] { return rest::build_rpc(schema, fn, args, q, ro, is_void); }, s + " rpc " + fn);
    }
}

} // namespace
