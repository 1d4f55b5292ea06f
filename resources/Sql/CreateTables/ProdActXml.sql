create table if not exists ProdActXml (
  ID INTEGER PRIMARY KEY,
  guidProdAct TEXT,
  Data BLOB,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_ProdActXml_guidProdAct on ProdActXml (guidProdAct);
