-- the bank of the answer into BankBic
insert or replace into BankBic (ID, Bic, BankName, BankAddress, CorrespondentAccount, IsDeleted)
select (select x.ID from BankBic x where x.Bic = t.Bic), t.Bic, t.BankName, t.BankAddress, t.CorrespondentAccount, t.IsDeleted
  from TmpBankBic t
 where t.Bic is not null;
