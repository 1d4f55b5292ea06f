-- scratch table of the portal's answers, dropped after an exchange
create table if not exists TmpProdInvoiceXml (
  guidProdAct TEXT,
  Data BLOB
);
