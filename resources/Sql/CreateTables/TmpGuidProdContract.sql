-- scratch table of one answer, in the connection's temporary storage; dropped after its page
create temp table if not exists TmpGuidProdContract (
  GuidProdContract TEXT,
  IdCompany INTEGER,
  Number TEXT,
  FullName TEXT,
  Name TEXT,
  DateFrom INTEGER,
  DateTo INTEGER,
  RowVer INTEGER DEFAULT 0
);
