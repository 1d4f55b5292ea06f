create table if not exists ProdContractList (
  ID INTEGER PRIMARY KEY,
  GuidProdContract TEXT,
  IdCompany INTEGER,
  IsSigned INTEGER DEFAULT 0,
  IsRead INTEGER DEFAULT 0,
  OperationDate INTEGER DEFAULT 0,
  ProdContractRowVer INTEGER DEFAULT 0,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_ProdContractList_GuidProdContract_IdCompany on ProdContractList (GuidProdContract, IdCompany);
