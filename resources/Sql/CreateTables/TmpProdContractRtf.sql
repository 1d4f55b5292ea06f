-- scratch table of one answer, in the connection's temporary storage; dropped after its page
create temp table if not exists TmpProdContractRtf (
  guidProdContract TEXT,
  Data BLOB
);
