-- The server's login role reads which migrations are applied, so that `--migrate` with nothing
-- pending needs no owner rights and the server serves.
GRANT SELECT ON tarnel.schema_migrations TO authenticator;
