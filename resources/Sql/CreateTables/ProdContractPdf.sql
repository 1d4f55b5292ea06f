create table if not exists ProdContractPdf (
  ID INTEGER PRIMARY KEY,
  guidProdContract TEXT,
  Data BLOB,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_ProdContractPdf_guidProdContract on ProdContractPdf (guidProdContract);
