drop table if exists TmpBonusDetailEx;
-- scratch table of the portal's answers, dropped after an exchange
create table if not exists TmpBonusDetailEx (
  IdCompany INTEGER,
  CompanyName TEXT,
  IdDepartment INTEGER,
  DepartmentName TEXT,
  GuidProdAction TEXT,
  Name TEXT,
  ActionType TEXT,
  Producer TEXT,
  DateFrom INTEGER,
  DateTo INTEGER,
  Criterion REAL,
  Price REAL,
  isBudget INTEGER DEFAULT 0,
  Quantity REAL,
  Amount REAL,
  Paid REAL,
  Unpaid REAL,
  IsPaid INTEGER DEFAULT 0
);
