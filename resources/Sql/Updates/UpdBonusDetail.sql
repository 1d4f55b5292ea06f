-- bonus details of the page into BonusDetail
-- The IDs already there are taken into a copy first: a merge that read the
-- table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpBonusDetailIds;
create temp table TmpBonusDetailIds (R INTEGER PRIMARY KEY, ID);
insert into temp.TmpBonusDetailIds (R, ID)
select t.rowid, (select x.ID from BonusDetail x where x.IdBonusDetail = t.IdBonusDetail)
  from TmpBonusDetail t
 where t.IdBonusDetail is not null;
insert or replace into BonusDetail (ID, IdBonusDetail, IdCompany, IdDepartment, GuidProdAction, DateFrom, DateTo, Quantity, Price, Amount, IsPaid, IsDeleted, RowVer, LastUpdate)
select (select k.ID from temp.TmpBonusDetailIds k where k.R = t.rowid), t.IdBonusDetail, t.IdCompany, t.IdDepartment, t.GuidProdAction, t.DateFrom, t.DateTo, t.Quantity, t.Price, t.Amount, t.IsPaid, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpBonusDetail t
 where t.IdBonusDetail is not null;
drop table temp.TmpBonusDetailIds;
