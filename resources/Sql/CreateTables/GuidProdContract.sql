create table if not exists guidProdContract (
  ID INTEGER PRIMARY KEY,
  GuidProdContract TEXT,
  IdCompany INTEGER,
  Number TEXT,
  FullName TEXT,
  Name TEXT,
  DateFrom INTEGER,
  DateTo INTEGER,
  RowVer INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_guidProdContract_GuidProdContract on guidProdContract (GuidProdContract);
