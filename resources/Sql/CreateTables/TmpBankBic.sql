-- scratch table of one answer, in the connection's temporary storage; dropped after its page
create temp table if not exists TmpBankBic (
  Bic TEXT,
  BankName TEXT,
  BankAddress TEXT,
  CorrespondentAccount TEXT,
  IsDeleted INTEGER DEFAULT 0
);
