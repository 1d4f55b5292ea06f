-- the items of the portal's lists to ask for again by GUID (TABLENAME: the
-- list's table), with the refreshes in which the portal failed one of their
-- requests
create table if not exists GUID_CACHE (
  ID INTEGER PRIMARY KEY,
  GUID TEXT,
  TABLENAME TEXT,
  FAILEDRUNS INTEGER NOT NULL DEFAULT 0
);
create unique index if not exists UX_GUID_CACHE_GUID_TABLENAME on GUID_CACHE (GUID, TABLENAME);
