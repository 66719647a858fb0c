// Titles and bodies of the seven push kinds, and the request sent to the push service.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "functions/push.hpp"
#include "functions/registry.hpp"

using tarnel::functions::push_payload;
using tarnel::functions::push_text;
namespace json = boost::json;

// Each case fixes one visible rule. Hours print without trailing zeros (7.5h, 8h). A reminder's
// text is trimmed, and an empty sender drops " von ..." from the title. Whitespace-only text gives
// an empty body. wareneingang uses the singular "Position" only for count 1. beanstandung lists
// the first three items and adds "(+n)" for the rest, so five items give "(+2)". An
// absence_decision without a sender name falls back to "Dein Chef".
TEST(PushText, TheSevenKinds)
{
    struct Case {
        std::string kind, sender;
        json::object fields;
        std::string title, body;
    };
    const Case cases[] = {
        {"kolonne",
         "Anna",
         {{"hours", 7.5}, {"site", "Dach Meier"}},
         "Stunden gestempelt",
         "Anna hat 7.5h für dich auf Dach Meier gestempelt"},
        {"kolonne",
         "Anna",
         {{"hours", 8}, {"site", "Keller"}},
         "Stunden gestempelt",
         "Anna hat 8h für dich auf Keller gestempelt"},
        {"stunden",
         "Paul",
         {{"action", "bearbeitet"}, {"day", "2026-03-02"}, {"site", "Halle"}},
         "Stunden bearbeitet",
         "Paul hat deine Stunden (2026-03-02, Halle) bearbeitet"},
        {"stunden",
         "Paul",
         {{"action", "eingetragen"}, {"day", "2026-03-02"}, {"site", "Halle"}},
         "Stunden eingetragen",
         "Paul hat deine Stunden (2026-03-02, Halle) eingetragen"},
        {"reminder",
         "Anna",
         {{"text", "  Erfasse noch deine Stunden.\n"}},
         "Erinnerung von Anna",
         "Erfasse noch deine Stunden."},
        {"reminder", "", {{"text", "Hallo"}}, "Erinnerung", "Hallo"},
        {"reminder", "Anna", {{"text", "   "}}, "Erinnerung von Anna", ""}, // nothing to send
        {"wareneingang",
         "Max",
         {{"count", 1}, {"supplier", "Holz AG"}, {"project", "Dach Meier"}},
         "Wareneingang",
         "Max hat 1 Position von Holz AG für \"Dach Meier\" eingebucht"},
        {"wareneingang",
         "Max",
         {{"count", 3}, {"supplier", "Holz AG"}, {"project", "Dach"}},
         "Wareneingang",
         "Max hat 3 Positionen von Holz AG für \"Dach\" eingebucht"},
        {"beanstandung",
         "Max",
         {{"supplier", "Holz AG"}, {"items", json::array{"Latten", "Bretter"}}},
         "Beanstandung bei Wareneingang",
         "Holz AG: Latten, Bretter"},
        {"beanstandung",
         "Max",
         {{"supplier", "Holz AG"}, {"items", json::array{"A", "B", "C", "D", "E"}}},
         "Beanstandung bei Wareneingang",
         "Holz AG: A, B, C (+2)"},
        {"absence_request",
         "Max",
         {{"text", "Urlaub 03.08.2026 – 14.08.2026"}},
         "Neuer Abwesenheitsantrag",
         "Max: Urlaub 03.08.2026 – 14.08.2026"},
        {"absence_decision",
         "Anna",
         {{"approved", true}, {"what", "Urlaub am 03.08.2026"}},
         "Antrag genehmigt",
         "Anna hat deinen Antrag (Urlaub am 03.08.2026) genehmigt."},
        {"absence_decision",
         "",
         {{"approved", false}, {"what", "Urlaub am 03.08.2026"}},
         "Antrag abgelehnt",
         "Dein Chef hat deinen Antrag (Urlaub am 03.08.2026) abgelehnt."},
    };
    // The kind is streamed into each failure message, so a broken case can be found in the table.
    for (const auto &c : cases) {
        auto t = push_text(c.kind, c.sender, c.fields);
        EXPECT_EQ(t.title, c.title) << c.kind;
        EXPECT_EQ(t.body, c.body) << c.kind;
    }
}

// Each entry carries exactly one defect: a missing hours field, an action outside the accepted
// ones, a count given as text, items given as a string instead of an array, approved given as
// text, a 501-character reminder text, and an unknown kind. Every one must throw functions::Error.
TEST(PushText, MissingOrMalformedFieldsAreRefused)
{
    const std::pair<std::string, json::object> bad[] = {
        {"kolonne", {{"site", "x"}}},
        {"stunden", {{"action", "gelöscht"}, {"day", "d"}, {"site", "s"}}},
        {"wareneingang", {{"count", "drei"}, {"supplier", "s"}, {"project", "p"}}},
        {"beanstandung", {{"supplier", "s"}, {"items", "Latten"}}},
        {"absence_decision", {{"approved", "ja"}, {"what", "w"}}},
        {"reminder", {{"text", std::string(501, 'x')}}},
        {"unbekannt", {}},
    };
    for (const auto &[kind, fields] : bad)
        EXPECT_THROW(push_text(kind, "Anna", fields), tarnel::functions::Error) << kind;
}

// The repeated "tok-a" is dropped and first-seen order is kept, so two messages remain. The exact
// serialisation also fixes the member order: to, sound, title, body.
TEST(PushText, PayloadSendsEachTokenOnce)
{
    auto v = json::parse(push_payload({"tok-a", "tok-b", "tok-a"}, {"Titel", "Text"}));
    ASSERT_EQ(v.as_array().size(), 2u);
    EXPECT_EQ(json::serialize(v.as_array()[0]), R"({"to":"tok-a","sound":"default","title":"Titel","body":"Text"})");
    EXPECT_EQ(v.as_array()[1].at("to").as_string(), "tok-b");
}
