-- scratch table of one answer, in the connection's temporary storage; dropped after its page
create temp table if not exists TmpDepartmentList (
  IdDepartment INTEGER,
  IdCompany INTEGER,
  Name TEXT,
  DepartmentAddress TEXT,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0
);
