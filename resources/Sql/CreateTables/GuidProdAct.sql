create table if not exists GuidProdAct (
  ID INTEGER PRIMARY KEY,
  IdActItem INTEGER,
  GuidProdAct TEXT,
  GuidProdAction TEXT,
  Name TEXT,
  Quantity REAL,
  Price REAL,
  Sum REAL,
  SumVat REAL,
  RowVer INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_GuidProdAct_GuidProdAct_IdActItem on GuidProdAct (GuidProdAct, IdActItem);
