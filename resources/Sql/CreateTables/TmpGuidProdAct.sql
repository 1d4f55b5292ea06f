-- scratch table of the portal's answers, dropped after an exchange
create table if not exists TmpGuidProdAct (
  IdActItem INTEGER,
  GuidProdAct TEXT,
  GuidProdAction TEXT,
  Name TEXT,
  Quantity REAL,
  Price REAL,
  Sum REAL,
  SumVat REAL,
  RowVer INTEGER DEFAULT 0
);
