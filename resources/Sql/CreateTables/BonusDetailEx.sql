drop table if exists BonusDetailEx;
-- accumulations joined with actions, companies and departments; rebuilt before the bonus views
create table if not exists BonusDetailEx (
  ID INTEGER PRIMARY KEY,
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
