create table if not exists ProdInvoiceXml (
  ID INTEGER PRIMARY KEY,
  guidProdAct TEXT,
  Data BLOB,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_ProdInvoiceXml_guidProdAct on ProdInvoiceXml (guidProdAct);
