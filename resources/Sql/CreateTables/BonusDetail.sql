create table if not exists BonusDetail (
  ID INTEGER PRIMARY KEY,
  IdBonusDetail INTEGER,
  IdCompany INTEGER,
  IdDepartment INTEGER,
  GuidProdAction TEXT,
  DateFrom INTEGER,
  DateTo INTEGER,
  Quantity REAL,
  Price REAL,
  Amount REAL,
  IsPaid INTEGER DEFAULT 0,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_BonusDetail_IdBonusDetail on BonusDetail (IdBonusDetail);
