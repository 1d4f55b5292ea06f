-- scratch table of the portal's answers, dropped after an exchange
create table if not exists TmpProdActionList (
  GuidProdAction TEXT,
  IdCompany INTEGER,
  IdDepartment INTEGER,
  IsActive INTEGER DEFAULT 0,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0
);
