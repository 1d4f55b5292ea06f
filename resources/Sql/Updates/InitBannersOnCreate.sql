-- The banners were (re)created empty: ask the portal for all of them again.
-- On a new database the banners come before the row versions in the table
-- list, so the row-version table is made here first (the same definition as
-- its own create script, which then finds it in place).
create table if not exists RowVers (
  ID INTEGER PRIMARY KEY,
  TABLENAME TEXT,
  TABLE_ROWVER INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_RowVers_TABLENAME on RowVers (TABLENAME);
update RowVers set TABLE_ROWVER = 0 where TABLENAME = 'banner';
