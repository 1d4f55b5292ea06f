create table if not exists ProdInvoicePdf (
  ID INTEGER PRIMARY KEY,
  guidProdAct TEXT,
  Data BLOB,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_ProdInvoicePdf_guidProdAct on ProdInvoicePdf (guidProdAct);
