-- scratch table of the portal's answers, dropped after an exchange
create table if not exists TmpProdContractRtf (
  guidProdContract TEXT,
  Data BLOB
);
