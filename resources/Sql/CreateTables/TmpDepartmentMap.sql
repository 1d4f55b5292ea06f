-- scratch table of the portal's answers, dropped after an exchange
create table if not exists TmpDepartmentMap (
  IdDepartmentMap INTEGER,
  IdCompany INTEGER,
  IdDepartment INTEGER,
  ExternalCode TEXT,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0
);
