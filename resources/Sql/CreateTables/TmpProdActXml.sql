-- scratch table of the portal's answers, dropped after an exchange
create table if not exists TmpProdActXml (
  guidProdAct TEXT,
  Data BLOB
);
