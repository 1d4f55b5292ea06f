-- scratch table of the portal's answers, dropped after an exchange
create table if not exists TmpProdContractPdf (
  guidProdContract TEXT,
  Data BLOB
);
