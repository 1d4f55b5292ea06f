-- marketing actions of the page into ProdActionList, and the actions to fetch one by one
insert or replace into ProdActionList (ID, GuidProdAction, IdCompany, IdDepartment, IsActive, IsDeleted, RowVer, LastUpdate)
select (select x.ID from ProdActionList x where x.GuidProdAction = t.GuidProdAction and x.IdCompany = t.IdCompany and x.IdDepartment = t.IdDepartment), t.GuidProdAction, t.IdCompany, t.IdDepartment, t.IsActive, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpProdActionList t
 where t.GuidProdAction is not null and t.IdCompany is not null and t.IdDepartment is not null;
insert into TmpProdActionListGUIDS (GuidProdAction)
select distinct t.GuidProdAction from TmpProdActionList t
 where t.GuidProdAction is not null and ifnull(t.IsDeleted, 0) = 0
   and t.GuidProdAction not in (select g.GuidProdAction from TmpProdActionListGUIDS g);
