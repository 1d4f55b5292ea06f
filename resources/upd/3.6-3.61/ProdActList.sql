-- ProdActList gains the dates of signing and printing (SignedDate,
-- PrintedDate). Rebuilt with the columns it had before.
drop table if exists ProdActList_upd;
alter table ProdActList rename to ProdActList_upd;
drop index if exists UX_ProdActList_GuidProdAct;
create table ProdActList (
  ID INTEGER PRIMARY KEY,
  GuidProdAct TEXT,
  IdCompany INTEGER,
  DocNum TEXT,
  DocDate INTEGER DEFAULT 0,
  TotalSum REAL,
  TotalSumVat REAL,
  IDSTATE INTEGER DEFAULT 0,
  IdDocState INTEGER DEFAULT 0,
  Signed INTEGER DEFAULT 0,
  SignedDate INTEGER DEFAULT 0,
  PRINTED INTEGER DEFAULT 0,
  PrintedDate INTEGER DEFAULT 0,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_ProdActList_GuidProdAct on ProdActList (GuidProdAct);
insert into ProdActList (ID, GuidProdAct, IdCompany, DocNum, DocDate, TotalSum, TotalSumVat, IDSTATE, IdDocState,
                         Signed, PRINTED, IsDeleted, RowVer, LastUpdate)
  select ID, GuidProdAct, IdCompany, DocNum, DocDate, TotalSum, TotalSumVat, IDSTATE, IdDocState,
         Signed, PRINTED, IsDeleted, RowVer, LastUpdate from ProdActList_upd;
drop table ProdActList_upd;
