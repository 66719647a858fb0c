#!/usr/bin/env bash
# Exercises month_closures.sql.draft on a scratch database with stand-in organizations and
# profiles tables. Usage: PGHOST=... PGPORT=... PGUSER=postgres ./check_month_closures.sh
# Prints each case and its outcome; the expected outcome is in the case's title.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../.." && pwd)"
db="month_closures_check_$$"
psql -d postgres -qc "CREATE DATABASE $db" || exit 1
trap 'psql -d postgres -qc "DROP DATABASE IF EXISTS $db"' EXIT

psql -d "$db" -q -v ON_ERROR_STOP=1 <<SQL || exit 1
CREATE SCHEMA IF NOT EXISTS tarnel;
\i $root/server/sql/0001_roles_auth.sql
\i $root/server/sql/0002_business_tables.sql
CREATE TABLE public.organizations (id uuid PRIMARY KEY, month_lock_enabled boolean DEFAULT false);
CREATE TABLE public.profiles (id uuid PRIMARY KEY, organization_id uuid REFERENCES public.organizations(id), role text);
\i $here/month_closures.sql.draft
CREATE TABLE public.time_entries (id uuid PRIMARY KEY DEFAULT gen_random_uuid(), organization_id uuid, user_id uuid, date date, deleted_at timestamptz);
CREATE TABLE public.absences (id uuid PRIMARY KEY DEFAULT gen_random_uuid(), organization_id uuid, user_id uuid, from_date date, to_date date);
CREATE TRIGGER month_lock BEFORE INSERT OR UPDATE OR DELETE ON public.time_entries FOR EACH ROW EXECUTE FUNCTION tarnel.enforce_month_lock('user_id', 'date');
CREATE TRIGGER month_lock BEFORE INSERT OR UPDATE OR DELETE ON public.absences FOR EACH ROW EXECUTE FUNCTION tarnel.enforce_month_lock('user_id', 'from_date', 'to_date');
INSERT INTO organizations VALUES ('00000000-0000-0000-0000-0000000000a1', true), ('00000000-0000-0000-0000-0000000000a2', true);
INSERT INTO profiles VALUES
 ('00000000-0000-0000-0000-000000000001', '00000000-0000-0000-0000-0000000000a1', 'admin'),
 ('00000000-0000-0000-0000-000000000002', '00000000-0000-0000-0000-0000000000a1', 'member'),
 ('00000000-0000-0000-0000-000000000003', '00000000-0000-0000-0000-0000000000a1', 'polier'),
 ('00000000-0000-0000-0000-000000000004', '00000000-0000-0000-0000-0000000000a1', 'member'),
 ('00000000-0000-0000-0000-000000000009', '00000000-0000-0000-0000-0000000000a2', 'admin');
SQL

A=00000000-0000-0000-0000-000000000001; M=00000000-0000-0000-0000-000000000002
P=00000000-0000-0000-0000-000000000003; M2=00000000-0000-0000-0000-000000000004
X=00000000-0000-0000-0000-000000000009
O=00000000-0000-0000-0000-0000000000a1; O2=00000000-0000-0000-0000-0000000000a2

as() {
  local uid=$1; shift
  psql -d "$db" -tA -v ON_ERROR_STOP=1 -c "BEGIN; SET LOCAL ROLE authenticated;
    SELECT set_config('request.jwt.claims', '{\"sub\":\"$uid\",\"role\":\"authenticated\"}', true) IS NULL; $*; COMMIT;" 2>&1 |
    grep -v '^f$\|^BEGIN\|^COMMIT\|^SET\|^CONTEXT\|^$' | tr '\n' ' '
  echo
}
case_() { printf '%-62s ' "$1"; shift; as "$@"; }

case_ "member inserts in an open month (ok)" $M "INSERT INTO time_entries(organization_id,user_id,date) VALUES ('$O','$M','2025-03-10') RETURNING 'ok'"
case_ "member closes a month (refused)" $M "INSERT INTO month_closures(organization_id,user_id,year,month) VALUES ('$O','$M',2025,3)"
case_ "admin closes, forged locked_by/at replaced (admin uid|t)" $A "INSERT INTO month_closures(organization_id,user_id,year,month,locked_by,locked_at) VALUES ('$O','$M',2025,3,'$X','2000-01-01') RETURNING locked_by, locked_at > now() - interval '1 minute'"
case_ "same person and month again (duplicate key)" $A "INSERT INTO month_closures(organization_id,user_id,year,month) VALUES ('$O','$M',2025,3)"
case_ "admin of another Organisation, foreign person (refused)" $X "INSERT INTO month_closures(organization_id,user_id,year,month) VALUES ('$O2','$M',2025,4)"
case_ "admin of another Organisation, foreign org id (refused)" $X "INSERT INTO month_closures(organization_id,user_id,year,month) VALUES ('$O','$M',2025,4)"
case_ "member moves an entry out of the closed month (refused)" $M "UPDATE time_entries SET date='2025-04-01' WHERE user_id='$M'"
case_ "member inserts into the closed month (refused)" $M "INSERT INTO time_entries(organization_id,user_id,date) VALUES ('$O','$M','2025-03-11')"
case_ "member deletes in the closed month (refused)" $M "DELETE FROM time_entries WHERE user_id='$M'"
case_ "absence spanning Feb-Apr over the closed March (refused)" $M "INSERT INTO absences(organization_id,user_id,from_date,to_date) VALUES ('$O','$M','2025-02-20','2025-04-02')"
case_ "absence in February only (ok)" $M "INSERT INTO absences(organization_id,user_id,from_date,to_date) VALUES ('$O','$M','2025-02-20','2025-02-28') RETURNING 'ok'"
case_ "admin trashes in the closed month (ok)" $A "UPDATE time_entries SET deleted_at=now() WHERE user_id='$M' RETURNING 'ok'"
case_ "member restores in the closed month (refused)" $M "UPDATE time_entries SET deleted_at=NULL WHERE user_id='$M'"
case_ "foreman writes for the member in the closed month (refused)" $P "INSERT INTO time_entries(organization_id,user_id,date) VALUES ('$O','$M','2025-03-12')"
case_ "other member writes own March (ok)" $M2 "INSERT INTO time_entries(organization_id,user_id,date) VALUES ('$O','$M2','2025-03-12') RETURNING 'ok'"
case_ "closures read by member/other member/foreman/admin/other org (1 0 1 1 0)" $M "SELECT count(*) FROM month_closures"
for u in $M2 $P $A $X; do case_ "" $u "SELECT count(*) FROM month_closures"; done
case_ "update of a closure (0 rows or refused)" $A "UPDATE month_closures SET month=4"
case_ "member reopens (0 rows)" $M "DELETE FROM month_closures RETURNING 1"
case_ "admin reopens (deleted)" $A "DELETE FROM month_closures RETURNING 'deleted'"
psql -d "$db" -qc "UPDATE organizations SET month_lock_enabled=false"
case_ "lock switched off: admin closes again (closed)" $A "INSERT INTO month_closures(organization_id,user_id,year,month) VALUES ('$O','$M',2025,3) RETURNING 'closed'"
case_ "lock switched off: member writes March (ok)" $M "INSERT INTO time_entries(organization_id,user_id,date) VALUES ('$O','$M','2025-03-13') RETURNING 'ok'"
