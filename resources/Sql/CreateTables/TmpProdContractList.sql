-- scratch table of one answer, in the connection's temporary storage; dropped after its page
create temp table if not exists TmpProdContractList (
  GuidProdContract TEXT,
  IdCompany INTEGER,
  IsSigned INTEGER DEFAULT 0,
  IsRead INTEGER DEFAULT 0,
  OperationDate INTEGER DEFAULT 0,
  ProdContractRowVer INTEGER DEFAULT 0,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0
);
