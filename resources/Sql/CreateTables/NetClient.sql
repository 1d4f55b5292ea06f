create table if not exists NetClient (
  ID INTEGER PRIMARY KEY,
  isActiv INTEGER DEFAULT 0,
  Host TEXT,
  Port INTEGER DEFAULT 0
);
