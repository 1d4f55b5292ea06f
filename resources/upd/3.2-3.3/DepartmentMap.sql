-- DepartmentMap gains the column ExternalCode (the department's code in the
-- pharmacy's own accounting). Rebuilt with the columns it had before.
drop table if exists DepartmentMap_upd;
alter table DepartmentMap rename to DepartmentMap_upd;
drop index if exists UX_DepartmentMap_IdDepartmentMap;
create table DepartmentMap (
  ID INTEGER PRIMARY KEY,
  IdDepartmentMap INTEGER,
  IdCompany INTEGER,
  IdDepartment INTEGER,
  ExternalCode TEXT,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_DepartmentMap_IdDepartmentMap on DepartmentMap (IdDepartmentMap);
insert into DepartmentMap (ID, IdDepartmentMap, IdCompany, IdDepartment, IsDeleted, RowVer)
  select ID, IdDepartmentMap, IdCompany, IdDepartment, IsDeleted, RowVer from DepartmentMap_upd;
drop table DepartmentMap_upd;
