create table if not exists ProdContractRtf (
  ID INTEGER PRIMARY KEY,
  guidProdContract TEXT,
  Data BLOB,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_ProdContractRtf_guidProdContract on ProdContractRtf (guidProdContract);
