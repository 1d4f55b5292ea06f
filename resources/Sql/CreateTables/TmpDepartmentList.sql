-- scratch table of the portal's answers, dropped after an exchange
create table if not exists TmpDepartmentList (
  IdDepartment INTEGER,
  IdCompany INTEGER,
  Name TEXT,
  DepartmentAddress TEXT,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0
);
