create table if not exists ParserSchemes (
  ID INTEGER PRIMARY KEY,
  Name TEXT,
  Type INTEGER DEFAULT 0,
  TeplateFileName TEXT,
  ParserGUID TEXT,
  Data BLOB
);
