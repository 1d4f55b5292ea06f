create table if not exists BankDetails (
  ID INTEGER PRIMARY KEY,
  IdBankDetails INTEGER,
  IdCompany INTEGER,
  Bic TEXT,
  OperatingAccount TEXT,
  BankName TEXT,
  BankAddress TEXT,
  CorrespondentAccount TEXT,
  IsCurrent INTEGER DEFAULT 0,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_BankDetails_IdBankDetails on BankDetails (IdBankDetails);
