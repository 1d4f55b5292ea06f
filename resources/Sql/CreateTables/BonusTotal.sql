create table if not exists BonusTotal (
  ID INTEGER PRIMARY KEY,
  IdCompany INTEGER,
  GuidProdAction TEXT,
  Quantity REAL,
  Amount REAL,
  Paid REAL,
  Unpaid REAL,
  Exposed REAL,
  RowVer INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_BonusTotal_IdCompany_GuidProdAction on BonusTotal (IdCompany, GuidProdAction);
