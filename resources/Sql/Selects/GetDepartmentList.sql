-- Departments of one counterparty (:IdCompany), by name.
select d.ID as ID, d.IdCompany as IdCompany, d.IdDepartment as IdDepartment, ifnull(d.Name, '') as Name,
       ifnull(d.DepartmentAddress, '') as DepartmentAddress, d.RowVer as RowVer
  from DepartmentList d
 where d.IdCompany = :IdCompany and ifnull(d.IsDeleted, 0) = 0
 order by d.Name, d.ID;
