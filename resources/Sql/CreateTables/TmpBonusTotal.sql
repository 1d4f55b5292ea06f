-- scratch table of one answer, in the connection's temporary storage; dropped after its page
create temp table if not exists TmpBonusTotal (
  IdCompany INTEGER,
  GuidProdAction TEXT,
  Quantity REAL,
  Amount REAL,
  Paid REAL,
  Unpaid REAL,
  Exposed REAL,
  RowVer INTEGER DEFAULT 0
);
