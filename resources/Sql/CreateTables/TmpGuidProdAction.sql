-- scratch table of the portal's answers, dropped after an exchange
create table if not exists TmpGuidProdAction (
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
  RowVer INTEGER DEFAULT 0
);
