-- the items of the portal's lists to ask for by GUID until every document
-- they name is stored (TABLENAME: the list's table), with the refreshes in
-- which one of their requests failed, the day (days since 1970, UTC) their
-- absence on the portal was last logged and the time (seconds since 1970,
-- UTC) from which they are asked for again
create table if not exists GUID_CACHE (
  ID INTEGER PRIMARY KEY,
  GUID TEXT,
  TABLENAME TEXT,
  FAILEDRUNS INTEGER NOT NULL DEFAULT 0,
  MISSINGLOGGED INTEGER NOT NULL DEFAULT -1,
  NEXTTRY INTEGER NOT NULL DEFAULT 0
);
create unique index if not exists UX_GUID_CACHE_GUID_TABLENAME on GUID_CACHE (GUID, TABLENAME);
