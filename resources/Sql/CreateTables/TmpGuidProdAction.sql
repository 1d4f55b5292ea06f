-- scratch table of one answer, in the connection's temporary storage; dropped after its page
create temp table if not exists TmpGuidProdAction (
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
