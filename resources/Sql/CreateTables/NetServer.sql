create table if not exists NetServer (
  ID INTEGER PRIMARY KEY,
  isActiv INTEGER DEFAULT 0,
  isBroadcast INTEGER DEFAULT 0
);
