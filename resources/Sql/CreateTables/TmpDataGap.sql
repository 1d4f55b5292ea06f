create temp table if not exists TmpDataGap (
  ID INTEGER,
  IdInstallPoint INTEGER,
  DateFrom INTEGER,
  DateTo INTEGER,
  DataType TEXT,
  isExecuted INTEGER DEFAULT 0
);
