-- bonus totals of the answer into BonusTotal
-- The IDs already there are taken into a copy first: a merge that read the
-- table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpBonusTotalIds;
create temp table TmpBonusTotalIds (R INTEGER PRIMARY KEY, ID);
insert into temp.TmpBonusTotalIds (R, ID)
select t.rowid, (select x.ID from BonusTotal x where x.IdCompany = t.IdCompany and x.GuidProdAction = t.GuidProdAction)
  from TmpBonusTotal t
 where t.IdCompany is not null and t.GuidProdAction is not null;
insert or replace into BonusTotal (ID, IdCompany, GuidProdAction, Quantity, Amount, Paid, Unpaid, Exposed, RowVer, LastUpdate)
select (select k.ID from temp.TmpBonusTotalIds k where k.R = t.rowid), t.IdCompany, t.GuidProdAction, t.Quantity, t.Amount, t.Paid, t.Unpaid, t.Exposed, t.RowVer, strftime('%s','now')
  from TmpBonusTotal t
 where t.IdCompany is not null and t.GuidProdAction is not null;
drop table temp.TmpBonusTotalIds;
