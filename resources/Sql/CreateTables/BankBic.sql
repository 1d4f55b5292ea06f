create table if not exists BankBic (
  ID INTEGER PRIMARY KEY,
  Bic TEXT,
  BankName TEXT,
  BankAddress TEXT,
  CorrespondentAccount TEXT,
  IsDeleted INTEGER DEFAULT 0
);
create unique index if not exists UX_BankBic_Bic on BankBic (Bic);
