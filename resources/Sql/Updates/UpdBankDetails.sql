-- bank details of the page into BankDetails
insert or replace into BankDetails (ID, IdBankDetails, IdCompany, Bic, OperatingAccount, BankName, BankAddress, CorrespondentAccount, IsCurrent, IsDeleted, RowVer, LastUpdate)
select (select x.ID from BankDetails x where x.IdBankDetails = t.IdBankDetails), t.IdBankDetails, t.IdCompany, t.Bic, t.OperatingAccount, t.BankName, t.BankAddress, t.CorrespondentAccount, t.IsCurrent, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpBankDetails t
 where t.IdBankDetails is not null;
