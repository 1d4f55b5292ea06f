-- the largest row version received per local table (names in lower case)
create table if not exists RowVers (
  ID INTEGER PRIMARY KEY,
  TABLENAME TEXT,
  TABLE_ROWVER INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_RowVers_TABLENAME on RowVers (TABLENAME);
