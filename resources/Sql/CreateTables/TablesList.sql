create table if not exists TablesList (
  ID INTEGER PRIMARY KEY,
  TableName TEXT,
  Description TEXT
);
create unique index if not exists UX_TablesList_TableName on TablesList (TableName);
