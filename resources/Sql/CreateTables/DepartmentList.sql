create table if not exists DepartmentList (
  ID INTEGER PRIMARY KEY,
  IdDepartment INTEGER,
  IdCompany INTEGER,
  Name TEXT,
  DepartmentAddress TEXT,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_DepartmentList_IdDepartment on DepartmentList (IdDepartment);
