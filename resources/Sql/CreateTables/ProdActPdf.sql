create table if not exists ProdActPdf (
  ID INTEGER PRIMARY KEY,
  guidProdAct TEXT,
  Data BLOB,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_ProdActPdf_guidProdAct on ProdActPdf (guidProdAct);
