-- scratch table of the portal's answers, dropped after an exchange
create table if not exists TmpBankBic (
  Bic TEXT,
  BankName TEXT,
  BankAddress TEXT,
  CorrespondentAccount TEXT,
  IsDeleted INTEGER DEFAULT 0
);
