-- bank details of the page into BankDetails
-- The IDs already there are taken into a copy first: a merge that read the
-- table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpBankDetailsIds;
create temp table TmpBankDetailsIds (R INTEGER PRIMARY KEY, ID);
insert into temp.TmpBankDetailsIds (R, ID)
select t.rowid, (select x.ID from BankDetails x where x.IdBankDetails = t.IdBankDetails)
  from TmpBankDetails t
 where t.IdBankDetails is not null;
insert or replace into BankDetails (ID, IdBankDetails, IdCompany, Bic, OperatingAccount, BankName, BankAddress, CorrespondentAccount, IsCurrent, IsDeleted, RowVer, LastUpdate)
select (select k.ID from temp.TmpBankDetailsIds k where k.R = t.rowid), t.IdBankDetails, t.IdCompany, t.Bic, t.OperatingAccount, t.BankName, t.BankAddress, t.CorrespondentAccount, t.IsCurrent, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpBankDetails t
 where t.IdBankDetails is not null;
drop table temp.TmpBankDetailsIds;
