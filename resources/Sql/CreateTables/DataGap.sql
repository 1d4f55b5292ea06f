create table if not exists DataGap (
  ID INTEGER PRIMARY KEY,
  IdInstallPoint INTEGER,
  DateFrom INTEGER,
  DateTo INTEGER,
  DataType TEXT,
  isExecuted INTEGER DEFAULT 0
);
