-- named typed values; %%tablename is replaced by the store's table name
create table if not exists `%%tablename` (
  ID INTEGER PRIMARY KEY,
  Name TEXT,
  Type INTEGER,
  Value BLOB,
  isVisible INTEGER DEFAULT 0
);
