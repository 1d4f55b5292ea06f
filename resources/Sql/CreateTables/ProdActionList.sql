create table if not exists ProdActionList (
  ID INTEGER PRIMARY KEY,
  GuidProdAction TEXT,
  IdCompany INTEGER,
  IdDepartment INTEGER,
  IsActive INTEGER DEFAULT 0,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_ProdActionList_GuidProdAction_IdCompany_IdDepartment on ProdActionList (GuidProdAction, IdCompany, IdDepartment);
