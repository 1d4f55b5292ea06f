-- scratch table of one answer, in the connection's temporary storage; dropped after its page
create temp table if not exists TmpGuidProdAct (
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
