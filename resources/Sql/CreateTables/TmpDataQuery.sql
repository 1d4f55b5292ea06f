create temp table if not exists TmpDataQuery (
  ID INTEGER,
  IdInstallPoint INTEGER,
  Query TEXT,
  DataType TEXT,
  isExecuted INTEGER DEFAULT 0
);
