-- departments of the page into DepartmentList
insert or replace into DepartmentList (ID, IdDepartment, IdCompany, Name, DepartmentAddress, IsDeleted, RowVer, LastUpdate)
select (select x.ID from DepartmentList x where x.IdDepartment = t.IdDepartment), t.IdDepartment, t.IdCompany, t.Name, t.DepartmentAddress, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpDepartmentList t
 where t.IdDepartment is not null;
