create table if not exists guidProdAction (
  ID INTEGER PRIMARY KEY,
  GuidProdAction TEXT,
  Name TEXT,
  ActionType TEXT,
  Producer TEXT,
  DateFrom INTEGER,
  DateTo INTEGER,
  Criterion REAL,
  Price REAL,
  Budget REAL,
  BudgetRest REAL,
  isBudget INTEGER DEFAULT 0,
  Description TEXT,
  RowVer INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_guidProdAction_GuidProdAction on guidProdAction (GuidProdAction);
