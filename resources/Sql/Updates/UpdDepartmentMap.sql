-- department bindings of the page into DepartmentMap
insert or replace into DepartmentMap (ID, IdDepartmentMap, IdCompany, IdDepartment, ExternalCode, IsDeleted, RowVer, LastUpdate)
select (select x.ID from DepartmentMap x where x.IdDepartmentMap = t.IdDepartmentMap), t.IdDepartmentMap, t.IdCompany, t.IdDepartment, t.ExternalCode, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpDepartmentMap t
 where t.IdDepartmentMap is not null;
