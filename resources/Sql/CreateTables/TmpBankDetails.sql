-- scratch table of one answer, in the connection's temporary storage; dropped after its page
create temp table if not exists TmpBankDetails (
  IdBankDetails INTEGER,
  IdCompany INTEGER,
  Bic TEXT,
  OperatingAccount TEXT,
  BankName TEXT,
  BankAddress TEXT,
  CorrespondentAccount TEXT,
  IsCurrent INTEGER DEFAULT 0,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0
);
