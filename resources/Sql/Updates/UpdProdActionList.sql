-- marketing actions of the page into ProdActionList, and the actions to fetch one by one
-- The IDs already there are taken into a copy first: a merge that read the
-- table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpProdActionListIds;
create temp table TmpProdActionListIds (R INTEGER PRIMARY KEY, ID);
insert into temp.TmpProdActionListIds (R, ID)
select t.rowid, (select x.ID from ProdActionList x where x.GuidProdAction = t.GuidProdAction and x.IdCompany = t.IdCompany and x.IdDepartment = t.IdDepartment)
  from TmpProdActionList t
 where t.GuidProdAction is not null and t.IdCompany is not null and t.IdDepartment is not null;
insert or replace into ProdActionList (ID, GuidProdAction, IdCompany, IdDepartment, IsActive, IsDeleted, RowVer, LastUpdate)
select (select k.ID from temp.TmpProdActionListIds k where k.R = t.rowid), t.GuidProdAction, t.IdCompany, t.IdDepartment, t.IsActive, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpProdActionList t
 where t.GuidProdAction is not null and t.IdCompany is not null and t.IdDepartment is not null;
insert into TmpProdActionListGUIDS (GuidProdAction)
select distinct t.GuidProdAction from TmpProdActionList t
 where t.GuidProdAction is not null and ifnull(t.IsDeleted, 0) = 0
   and t.GuidProdAction not in (select g.GuidProdAction from TmpProdActionListGUIDS g);
drop table temp.TmpProdActionListIds;
