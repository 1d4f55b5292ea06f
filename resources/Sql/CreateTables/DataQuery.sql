create table if not exists DataQuery (
  ID INTEGER PRIMARY KEY,
  IdInstallPoint INTEGER,
  Query TEXT,
  DataType TEXT,
  isExecuted INTEGER DEFAULT 0
);
