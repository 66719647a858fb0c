#include "cli/demo_projects.hpp"

#include <memory>
#include <stdexcept>
#include <vector>

namespace tarnel::cli {
namespace {

using Res = std::unique_ptr<PGresult, decltype(&PQclear)>;

// Sends one request and discards its result, so callers only learn of success or an exception.
// With parameters it uses PQexecParams, which accepts exactly one statement. Without them it uses
// PQexec, which accepts a whole multi-statement script and reports the result of its last
// statement, or the first error.
void run(PGconn *c, const char *sql, const std::vector<std::string> &params = {})
{
    // PQexecParams wants a C array of C strings; each pointer borrows from params, which stays
    // alive until the call returns.
    std::vector<const char *> p;
    for (const auto &s : params)
        p.push_back(s.c_str());
    // Res ties the result to PQclear, so it is freed both on the normal return and on the throw
    // below. A null type array lets the server infer each parameter's type from the statement.
    // Null lengths and formats mark every value as null-terminated text, and the final 0 asks for
    // text results.
    Res r(params.empty() ? PQexec(c, sql)
                         : PQexecParams(c, sql, static_cast<int>(p.size()), nullptr, p.data(), nullptr, nullptr, 0),
          &PQclear);
    // Both codes count as success: the set_config query returns a row, while the script ends in an
    // INSERT that returns none.
    auto st = PQresultStatus(r.get());
    // The exception carries the server's error text as is; no rollback is issued here, so ending
    // the failed transaction is left to the caller.
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK)
        throw std::runtime_error(PQresultErrorMessage(r.get()));
}

// The rows, as one script. The people and the Organisation come in as transaction-local
// settings, so the script itself is fixed text; dates count back from today.
constexpr const char *kScript = R"SQL(
CREATE FUNCTION pg_temp.org() RETURNS uuid LANGUAGE sql AS $$ SELECT current_setting('demo.org')::uuid $$;
CREATE FUNCTION pg_temp.who(text) RETURNS uuid LANGUAGE sql AS $$ SELECT current_setting('demo.' || $1)::uuid $$;
CREATE FUNCTION pg_temp.p(text) RETURNS uuid LANGUAGE sql AS $$
  SELECT id FROM public.projects WHERE organization_id = pg_temp.org() AND name = $1 $$;
CREATE FUNCTION pg_temp.day(integer, text DEFAULT '08:00') RETURNS timestamptz LANGUAGE sql AS $$
  SELECT ((current_date - $1) + $2::time) AT TIME ZONE 'Europe/Berlin' $$;

INSERT INTO public.projects (organization_id, name, address, client, client_phone, client_email, status, note,
                             progress, budget, billing_rate, planned_hours, area_m2, gps_coordinates, phase,
                             planned_start, planned_end, baseline_start, baseline_end, archived_at,
                             archived_photo_count, archived_doc_count, archived_storage_bytes, created_by, created_at)
SELECT pg_temp.org(), v.name, v.address, v.client, v.phone, v.email, v.status, v.note, v.progress, v.budget,
       v.rate, v.hours, v.area, v.gps, v.phase,
       current_date + v.start_in, current_date + v.start_in + v.days,
       current_date + v.start_in, current_date + v.start_in + v.days,
       CASE WHEN v.status = 'archiviert' THEN pg_temp.day(v.age - 20, '17:00') END,
       CASE WHEN v.status = 'archiviert' THEN 48 ELSE 0 END,
       CASE WHEN v.status = 'archiviert' THEN 6 ELSE 0 END,
       CASE WHEN v.status = 'archiviert' THEN 96468992 ELSE 0 END,
       pg_temp.who('anna'), pg_temp.day(v.age, '09:30')
FROM (VALUES
  ('Dachsanierung Kirchweg 4', 'Kirchweg 4, 93055 Regensburg', 'Familie Brunner', '0941 4578123',
   'brunner.regensburg@example.de', 'aktiv', 'Biberschwanz, Doppeldeckung. Denkmalschutz beachten.', 45,
   68500.00, 58.00, 420.0, 186.0, '49.0134, 12.1016', 'durchfuehrung', -18, 35, 60),
  ('Carport Familie Huber', 'Lindenstraße 12, 93073 Neutraubling', 'Familie Huber', '09401 912345',
   'huber.neutraubling@example.de', 'aktiv', 'Doppelcarport mit Gerätraum, Flachdach begrünt.', 70,
   14800.00, 55.00, 96.0, 36.0, '48.9875, 12.1961', 'durchfuehrung', -9, 12, 30),
  ('Dachstuhl Neubau Lappersdorf', 'Am Sonnenhang 7, 93138 Lappersdorf', 'Markus Seidl', '0941 8307712',
   'm.seidl@example.de', 'aktiv', 'Satteldach 38°, Abbund aus der Werkstatt.', 20, 42300.00, 56.00, 260.0,
   154.0, 'RP 3317', 'durchfuehrung', -4, 21, 45),
  ('Gaube Reihenhaus Pentling', 'Birkenweg 9, 93080 Pentling', 'Sabine und Thomas Wittmann', '09405 66218',
   'wittmann.pentling@example.de', 'aktiv', 'Schleppgaube mit zwei Fenstern, Innenausbau bauseits.', 10,
   18900.00, 55.00, 120.0, 14.5, NULL, 'planung', 6, 10, 21),
  ('Blockhaus Bad Abbach', 'Am Kurpark 11, 93077 Bad Abbach', 'Franz Meier', '09405 95513', 'franz.meier@example.de',
   'aktiv', 'Rundholz aus dem eigenen Wald des Kunden, Holzliste beachten.', 35, 57400.00, 58.00, 380.0, 72.0,
   '48.9354, 12.0452', 'durchfuehrung', -25, 40, 75),
  ('Holzterrasse Gasthof zur Post', 'Marktplatz 3, 93086 Wörth an der Donau', 'Gasthof zur Post GbR', '09482 1207',
   'info@post-woerth.example.de', 'entwurf', 'Lärchendielen, ca. 80 m², vor Saisonbeginn fertig.', 0, 21500.00,
   55.00, 110.0, 80.0, NULL, 'angebot', 30, 10, 8),
  ('Aufstockung Bürogebäude Donaustauf', 'Maxstraße 21, 93093 Donaustauf', 'Donauland Immobilien GmbH',
   '0941 5990300', 'bau@donauland.example.de', 'entwurf', 'Holzrahmenbau, ein Geschoss. Statik angefragt.', 0,
   NULL, NULL, NULL, 240.0, NULL, 'akquise', 60, 45, 3),
  ('Balkonsanierung Wenzenbach', 'Hauptstraße 45, 93173 Wenzenbach', 'WEG Hauptstraße 45', '09407 30118',
   'verwaltung.hs45@example.de', 'abgeschlossen', 'Sechs Balkone, Abdichtung und Lärchenbelag.', 100, 26700.00,
   55.00, 160.0, 42.0, NULL, 'abrechnung', -60, 25, 90),
  ('Fassadenverkleidung Kita Sonnenschein', 'Schulstraße 2, 93128 Regenstauf', 'Markt Regenstauf', '09402 509-0',
   'bauamt@regenstauf.example.de', 'abgeschlossen', 'Boden-Deckel-Schalung Weißtanne.', 100, 39800.00, 57.00,
   230.0, 310.0, NULL, 'abschluss', -80, 30, 110),
  ('Dachfenster Altbau Stadtamhof', 'Stadtamhof 18, 93059 Regensburg', 'Dr. Elisabeth Kern', '0941 85521',
   'e.kern@example.de', 'abgeschlossen', 'Zwei Wohndachfenster mit Eindeckrahmen.', 100, 6400.00, 58.00, 32.0,
   NULL, NULL, 'abschluss', -40, 3, 50),
  ('Gartenhaus Familie Bauer', 'Eichenstraße 5, 93161 Sinzing', 'Familie Bauer', '0941 3786610',
   'bauer.sinzing@example.de', 'archiviert', 'Gartenhaus 4 × 3 m mit Pultdach.', 100, 8900.00, 55.00, 48.0, 12.0,
   NULL, 'abrechnung', -200, 7, 230),
  ('Vordach Autohaus Schmid', 'Straubinger Straße 80, 93055 Regensburg', 'Autohaus Schmid GmbH & Co. KG',
   '0941 7040', 'service@autohaus-schmid.example.de', 'archiviert', 'Stahl-Holz-Vordach über der Annahme.', 100,
   12300.00, 58.00, 70.0, 28.0, NULL, 'abrechnung', -160, 5, 190),
  ('Zaunbau Obertraubling', 'Ringstraße 30, 93083 Obertraubling', 'Gerhard Lang', '09401 77120',
   'g.lang@example.de', 'entwurf', 'Staketenzaun Robinie, 45 m.', 0, 5200.00, 55.00, 40.0, NULL, NULL, 'angebot',
   20, 4, 12)
) AS v(name, address, client, phone, email, status, note, progress, budget, rate, hours, area, gps, phase, start_in,
       days, age);

-- One project went to the trash five days ago.
UPDATE public.projects SET deleted_at = pg_temp.day(5, '16:20'), deleted_by = pg_temp.who('anna')
 WHERE id = pg_temp.p('Zaunbau Obertraubling');

INSERT INTO public.project_todos (organization_id, project_id, text, done, created_by, created_at)
SELECT pg_temp.org(), pg_temp.p(v.project), v.text, v.done, pg_temp.who(v.who), pg_temp.day(v.age)
FROM (VALUES
  ('Dachsanierung Kirchweg 4', 'Gerüst abnehmen lassen (Prüfprotokoll)', true, 'bernd', 17),
  ('Dachsanierung Kirchweg 4', 'Alte Eindeckung entsorgen – Container bestellen', true, 'anna', 16),
  ('Dachsanierung Kirchweg 4', 'Denkmalamt: Farbmuster Ziegel freigeben lassen', false, 'anna', 10),
  ('Dachsanierung Kirchweg 4', 'Kehlbleche beim Spengler abrufen', false, 'bernd', 3),
  ('Carport Familie Huber', 'Punktfundamente abnehmen', true, 'bernd', 8),
  ('Carport Familie Huber', 'Dachbegrünung Substrat bestellen', false, 'anna', 4),
  ('Carport Familie Huber', 'Regenrinne an Nachbargrenze abstimmen', false, 'jonas', 2),
  ('Dachstuhl Neubau Lappersdorf', 'Kran für Richttag bestätigen', false, 'bernd', 3),
  ('Dachstuhl Neubau Lappersdorf', 'Abbundliste an Werkstatt', true, 'anna', 4),
  ('Gaube Reihenhaus Pentling', 'Aufmaß vor Ort', true, 'bernd', 12),
  ('Gaube Reihenhaus Pentling', 'Fensterbestellung freigeben', false, 'anna', 2),
  ('Blockhaus Bad Abbach', 'Rundholz vermessen und nummerieren', true, 'lukas', 20),
  ('Blockhaus Bad Abbach', 'Schwellenlage auf Bodenplatte prüfen', false, 'bernd', 6)
) AS v(project, text, done, who, age);

INSERT INTO public.project_materials (organization_id, project_id, title, qty, unit, done, location, created_by,
                                      created_at)
SELECT pg_temp.org(), pg_temp.p(v.project), v.title, v.qty, v.unit, v.location = 'verbraucht', v.location,
       pg_temp.who(v.who), pg_temp.day(v.age)
FROM (VALUES
  ('Dachsanierung Kirchweg 4', 'Biberschwanzziegel naturrot', 5800, 'Stk', 'vor_ort', 'anna', 15),
  ('Dachsanierung Kirchweg 4', 'Dachlatten 30/50 imprägniert', 1200, 'm', 'verbraucht', 'bernd', 15),
  ('Dachsanierung Kirchweg 4', 'Unterdeckbahn diffusionsoffen', 8, 'Rolle', 'angekommen', 'bernd', 12),
  ('Dachsanierung Kirchweg 4', 'Kupfer-Kehlblech 0,6 mm', 24, 'm', 'bestellt', 'anna', 5),
  ('Dachsanierung Kirchweg 4', 'Schneefanggitter', 18, 'm', 'benötigt', 'jonas', 2),
  ('Carport Familie Huber', 'KVH 12/12 Fichte', 64, 'm', 'verbraucht', 'bernd', 8),
  ('Carport Familie Huber', 'Pfostenträger feuerverzinkt', 6, 'Stk', 'verbraucht', 'bernd', 8),
  ('Carport Familie Huber', 'EPDM-Folie 1,2 mm', 40, 'm²', 'unterwegs', 'anna', 3),
  ('Carport Familie Huber', 'Dachbegrünung Substrat', 3, 'm³', 'benötigt', 'anna', 1),
  ('Dachstuhl Neubau Lappersdorf', 'BSH GL24h 10/24', 96, 'm', 'angekommen', 'anna', 5),
  ('Dachstuhl Neubau Lappersdorf', 'Holzbauschrauben 8 × 240', 400, 'Stk', 'bestellt', 'bernd', 3),
  ('Blockhaus Bad Abbach', 'Dichtband Fugen', 20, 'Rolle', 'angekommen', 'lukas', 9)
) AS v(project, title, qty, unit, location, who, age);

INSERT INTO public.project_notes (organization_id, project_id, text, created_by, created_at)
SELECT pg_temp.org(), pg_temp.p(v.project), v.text, pg_temp.who(v.who), pg_temp.day(v.age)
FROM (VALUES
  ('Dachsanierung Kirchweg 4', 'Nachbarin (Nr. 6) bittet um Ruhe vor 7:30 Uhr.', 'bernd', 14),
  ('Dachsanierung Kirchweg 4', 'Ansprechpartner Denkmalamt: Hr. Vogl, Tel. 0941 507-0', 'anna', 11),
  ('Carport Familie Huber', 'Zufahrt nur über die Lindenstraße, Hofeinfahrt frei halten.', 'anna', 9),
  ('Blockhaus Bad Abbach', 'Kunde hilft samstags mit, bitte einplanen.', 'bernd', 18)
) AS v(project, text, who, age);

INSERT INTO public.project_hints (organization_id, project_id, text, created_by, created_at, deleted_at, deleted_by)
SELECT pg_temp.org(), pg_temp.p(v.project), v.text, pg_temp.who(v.who), pg_temp.day(v.age), v.gone,
       CASE WHEN v.gone IS NOT NULL THEN pg_temp.who('anna') END
FROM (VALUES
  ('Dachsanierung Kirchweg 4', 'Hund im Hof – Tor immer schließen!', 'bernd', 16, NULL::timestamptz),
  ('Carport Familie Huber', 'Schlüssel für den Geräteraum beim Nachbarn (Nr. 14).', 'jonas', 6, NULL),
  ('Allgemein', 'Werkstatt: Formatkreissäge ab Montag wieder frei.', 'anna', 3, NULL),
  -- Trashed 29 days and 23 hours ago: one more day in the trash.
  ('Dachsanierung Kirchweg 4', 'Stromanschluss nur über Baustromverteiler am Gartenhaus.', 'anna', 34,
   now() - interval '29 days 23 hours')
) AS v(project, text, who, age, gone);

INSERT INTO public.project_wood_items (organization_id, project_id, baumart, sorte, gueteklasse, staerke_cm,
                                       laenge_m, stueckzahl, festmeter, note, created_by, created_at)
SELECT pg_temp.org(), pg_temp.p('Blockhaus Bad Abbach'), v.baumart, v.sorte, v.klasse, v.staerke, v.laenge,
       v.stueck, v.fm, v.note, pg_temp.who('lukas'), pg_temp.day(20)
FROM (VALUES
  ('Fichte', 'Stammholz', 'B', 32, 6.0, 24, 11.58, 'Wandhölzer Erdgeschoss'),
  ('Fichte', 'Stammholz', 'C', 28, 5.0, 16, 4.93, ''),
  ('Lärche', 'Stammholz', 'A', 36, 8.0, 6, 4.89, 'Firstpfette'),
  ('Tanne', 'Stammholz', 'B', 30, 4.0, 10, 2.83, 'Giebel'),
  ('Kiefer', 'Industrieholz', 'IN', NULL, 2.0, 30, 3.10, 'Abschnitte, Brennholz für den Kunden')
) AS v(baumart, sorte, klasse, staerke, laenge, stueck, fm, note);

-- Six weeks of diary on the running sites, working days only.
INSERT INTO public.project_protocol (organization_id, project_id, type, text, resolved, problem_status,
                                     created_by, created_at)
SELECT pg_temp.org(), pg_temp.p(sites[1 + (d + n) % 5]), e.type, e.text,
       e.type = 'problem' AND d > 7, CASE WHEN e.type = 'problem' THEN CASE WHEN d > 7 THEN 'erledigt' ELSE 'offen' END END,
       pg_temp.who((ARRAY['jonas', 'lukas', 'bernd'])[1 + (d + n) % 3]),
       pg_temp.day(d, CASE n WHEN 1 THEN '11:40' ELSE '15:55' END)
FROM generate_series(0, 41) d
CROSS JOIN generate_series(1, 2) n
CROSS JOIN (SELECT ARRAY['Dachsanierung Kirchweg 4', 'Carport Familie Huber', 'Dachstuhl Neubau Lappersdorf',
                         'Gaube Reihenhaus Pentling', 'Blockhaus Bad Abbach'] AS sites) s
JOIN LATERAL (SELECT * FROM (VALUES
  (0, 'fortschritt', 'Lattung auf der Nordseite fertig, Unterdeckbahn dicht.'),
  (1, 'wetter', 'Vormittags Regen, ab 11 Uhr weitergearbeitet.'),
  (2, 'lieferung', 'Lieferung vollständig angenommen, Lieferschein im Bauwagen.'),
  (3, 'notiz', 'Bauherr war vor Ort, mit dem Fortschritt zufrieden.'),
  (4, 'fortschritt', 'Sparren ausgerichtet und verschraubt.'),
  (5, 'problem', 'Ein Sparren morsch – Austausch mit dem Chef abstimmen.'),
  (6, 'sicherheit', 'Absturzsicherung an der Traufe nachgezogen.'),
  (7, 'fortschritt', 'Eindeckung zu etwa zwei Dritteln fertig.'),
  (8, 'mangel', 'Putzschaden am Ortgang durch Vorgewerk, fotografiert.'),
  (9, 'fortschritt', 'Aufräumen und Baustelle gesichert.')
) AS x(k, type, text) WHERE x.k = (d * 3 + n) % 10) e ON true
WHERE extract(isodow FROM current_date - d) < 6;

-- Jonas trashed one of his entries three days ago; another entry went 31 days ago (the next
-- purge removes it).
INSERT INTO public.project_protocol (organization_id, project_id, type, text, created_by, created_at, deleted_at,
                                     deleted_by)
VALUES
  (pg_temp.org(), pg_temp.p('Carport Familie Huber'), 'notiz', 'Doppelt erfasst: Pfosten gesetzt.',
   pg_temp.who('jonas'), pg_temp.day(4, '12:10'), pg_temp.day(3, '07:05'), pg_temp.who('jonas')),
  (pg_temp.org(), pg_temp.p('Dachsanierung Kirchweg 4'), 'wetter', 'Sturmwarnung, Baustelle gesichert.',
   pg_temp.who('lukas'), pg_temp.day(36, '10:00'), now() - interval '31 days', pg_temp.who('bernd'));

INSERT INTO public.user_pinned_projects (organization_id, user_id, project_id, pinned_at)
SELECT pg_temp.org(), pg_temp.who(v.who), pg_temp.p(v.project), pg_temp.day(v.age)
FROM (VALUES
  ('anna', 'Dachsanierung Kirchweg 4', 12),
  ('anna', 'Aufstockung Bürogebäude Donaustauf', 2),
  ('jonas', 'Carport Familie Huber', 9),
  ('jonas', 'Dachsanierung Kirchweg 4', 5)
) AS v(who, project, age);

INSERT INTO public.activity_log (organization_id, user_id, user_name, project_id, project_name, event_type,
                                 metadata, created_at)
SELECT pg_temp.org(), pg_temp.who(v.who), p.name, pg_temp.p(v.project), coalesce(v.project, ''), v.event,
       v.meta::jsonb, now() - v.ago::interval
FROM (VALUES
  ('anna', 'Aufstockung Bürogebäude Donaustauf', 'project_created', '{}', '3 days 2 hours'),
  ('anna', 'Dachstuhl Neubau Lappersdorf', 'project_activated', '{}', '4 days 5 hours'),
  ('anna', 'Balkonsanierung Wenzenbach', 'project_completed', '{}', '6 days 1 hour'),
  ('bernd', 'Dachsanierung Kirchweg 4', 'protocol_added',
   '{"protocol_type":"fortschritt","text_preview":"Lattung auf der Nordseite fertig, Unterdeckbahn dicht."}', '2 hours'),
  ('jonas', 'Carport Familie Huber', 'photos_added', '{"count":4}', '3 hours 20 minutes'),
  ('jonas', 'Carport Familie Huber', 'todo_added', '{"todo_text":"Regenrinne an Nachbargrenze abstimmen"}',
   '2 days 1 hour'),
  ('bernd', 'Carport Familie Huber', 'todo_completed', '{"todo_text":"Punktfundamente abnehmen"}', '1 day 4 hours'),
  ('anna', 'Dachsanierung Kirchweg 4', 'material_added', '{"material_title":"Kupfer-Kehlblech 0,6 mm"}',
   '5 days'),
  ('lukas', 'Blockhaus Bad Abbach', 'time_logged', '{"date":"' || to_char(current_date - 1, 'YYYY-MM-DD')
   || '","total_hours":8.5}', '20 hours'),
  ('bernd', 'Dachstuhl Neubau Lappersdorf', 'team_time_logged',
   '{"date":"' || to_char(current_date - 1, 'YYYY-MM-DD') || '","member_count":3,"total_hours":25.5}', '19 hours'),
  ('anna', NULL, 'data_exported', '{"format":"CSV","description":"Stunden-Export"}', '7 days 3 hours'),
  ('jonas', 'Dachsanierung Kirchweg 4', 'protocol_added',
   '{"protocol_type":"problem","text_preview":"Ein Sparren morsch – Austausch mit dem Chef abstimmen."}', '25 minutes')
) AS v(who, project, event, meta, ago)
JOIN public.profiles p ON p.id = pg_temp.who(v.who);

-- One report of each kind, and one for a site without a project.
INSERT INTO public.project_status_reports (organization_id, project_id, site, status, remaining_hours, blocked_until,
                                           note, admin_note, created_by, created_at)
VALUES
  (pg_temp.org(), pg_temp.p('Carport Familie Huber'), 'Carport Familie Huber', 'fertig', NULL, NULL, NULL, NULL,
   pg_temp.who('jonas'), now() - interval '40 minutes'),
  (pg_temp.org(), pg_temp.p('Dachsanierung Kirchweg 4'), 'Dachsanierung Kirchweg 4', 'mehr_zeit', 6, NULL, NULL,
   NULL, pg_temp.who('lukas'), now() - interval '2 hours 10 minutes'),
  (pg_temp.org(), pg_temp.p('Dachstuhl Neubau Lappersdorf'), 'Dachstuhl Neubau Lappersdorf', 'blockiert', NULL,
   current_date + 3, 'Kran erst Donnerstag verfügbar.', 'Mit Kranverleih telefoniert.', pg_temp.who('bernd'),
   now() - interval '5 hours'),
  (pg_temp.org(), NULL, 'Scheune Obermeier', 'mehr_zeit', 12, NULL, NULL, NULL, pg_temp.who('jonas'),
   now() - interval '1 day 3 hours');
)SQL";

} // namespace

// The settings are set with is_local true, so they last only until the current transaction ends;
// the caller must keep one transaction open across both runs, or the script's helpers cannot read
// them back. Each id must be a uuid string, since org() and who() cast their setting to uuid. Each
// person needs a row in public.profiles, because the activity_log rows join it and drop anyone
// without one. The pg_temp functions are created without OR REPLACE, so once a run has committed,
// a second call on the same session stops at the first CREATE FUNCTION.
void seed_demo_projects(PGconn *conn, const DemoPeople &people)
{
    // The ids travel as bound parameters, not spliced into SQL, and the script reads them back as
    // demo.org and demo.<person>. pg_temp.who() can resolve only these four person keys; any other
    // name reads a setting that was never set.
    run(conn,
        "SELECT set_config('demo.org', $1, true), set_config('demo.anna', $2, true), "
        "set_config('demo.bernd', $3, true), set_config('demo.jonas', $4, true), set_config('demo.lukas', $5, true)",
        {people.organization, people.anna, people.bernd, people.jonas, people.lukas});
    // Projects are inserted first because every later row finds its project through pg_temp.p(), a
    // name lookup within the organisation. A name without a project, as with the 'Allgemein' hint
    // or the export entry, gives a NULL project_id. pg_temp.day(n, time) is today minus n days at
    // that Berlin wall-clock time, so start_in -18 with days 35 began 18 days ago and ends in 17.
    // The diary covers days 0 to 41, twice a day, on ISO weekdays 1 to 5. It picks the site by
    // (d+n)%5 and the text by (3d+n)%10, so on a weekday d=0, n=1 gives the second site's weather
    // entry.
    run(conn, kScript);
}

} // namespace tarnel::cli
