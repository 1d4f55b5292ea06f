create table if not exists GUID_CACHE (
  ID INTEGER PRIMARY KEY,
  GUID TEXT,
  TABLENAME TEXT
);
create unique index if not exists UX_GUID_CACHE_GUID_TABLENAME on GUID_CACHE (GUID, TABLENAME);
