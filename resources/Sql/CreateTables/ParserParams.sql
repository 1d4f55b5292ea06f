create table if not exists ParserParams (
  ID INTEGER PRIMARY KEY,
  Date INTEGER DEFAULT 0,
  GuidParser TEXT,
  IdScheme INTEGER
);
