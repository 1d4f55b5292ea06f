-- scratch table of one answer, in the connection's temporary storage; dropped after its page
create temp table if not exists TmpBonusDetail (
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
  RowVer INTEGER DEFAULT 0
);
