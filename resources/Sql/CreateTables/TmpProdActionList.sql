-- scratch table of one answer, in the connection's temporary storage; dropped after its page
create temp table if not exists TmpProdActionList (
  GuidProdAction TEXT,
  IdCompany INTEGER,
  IdDepartment INTEGER,
  IsActive INTEGER DEFAULT 0,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0
);
