-- the bank of the answer into BankBic
-- The IDs already there are taken into a copy first: a merge that read the
-- table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpBankBicIds;
create temp table TmpBankBicIds (R INTEGER PRIMARY KEY, ID);
insert into temp.TmpBankBicIds (R, ID)
select t.rowid, (select x.ID from BankBic x where x.Bic = t.Bic)
  from TmpBankBic t
 where t.Bic is not null;
insert or replace into BankBic (ID, Bic, BankName, BankAddress, CorrespondentAccount, IsDeleted)
select (select k.ID from temp.TmpBankBicIds k where k.R = t.rowid), t.Bic, t.BankName, t.BankAddress, t.CorrespondentAccount, t.IsDeleted
  from TmpBankBic t
 where t.Bic is not null;
drop table temp.TmpBankBicIds;
