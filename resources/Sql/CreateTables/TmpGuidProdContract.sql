-- scratch table of the portal's answers, dropped after an exchange
create table if not exists TmpGuidProdContract (
  GuidProdContract TEXT,
  IdCompany INTEGER,
  Number TEXT,
  FullName TEXT,
  Name TEXT,
  DateFrom INTEGER,
  DateTo INTEGER,
  RowVer INTEGER DEFAULT 0
);
