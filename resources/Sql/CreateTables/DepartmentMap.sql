create table if not exists DepartmentMap (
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
