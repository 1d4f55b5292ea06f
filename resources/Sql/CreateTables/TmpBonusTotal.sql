-- scratch table of the portal's answers, dropped after an exchange
create table if not exists TmpBonusTotal (
  IdCompany INTEGER,
  GuidProdAction TEXT,
  Quantity REAL,
  Amount REAL,
  Paid REAL,
  Unpaid REAL,
  Exposed REAL,
  RowVer INTEGER DEFAULT 0
);
