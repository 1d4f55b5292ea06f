-- scratch table of one answer, in the connection's temporary storage; dropped after its page
create temp table if not exists TmpProdActList (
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
  RowVer INTEGER DEFAULT 0
);
