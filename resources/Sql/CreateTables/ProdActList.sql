create table if not exists ProdActList (
  ID INTEGER PRIMARY KEY,
  GuidProdAct TEXT,
  IdCompany INTEGER,
  DocNum TEXT,
  DocDate INTEGER DEFAULT 0,
  TotalSum REAL,
  TotalSumVat REAL,
  IDSTATE INTEGER DEFAULT 0,
  IdDocState INTEGER DEFAULT 0,
  Signed INTEGER DEFAULT 0,
  SignedDate INTEGER DEFAULT 0,
  PRINTED INTEGER DEFAULT 0,
  PrintedDate INTEGER DEFAULT 0,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_ProdActList_GuidProdAct on ProdActList (GuidProdAct);
