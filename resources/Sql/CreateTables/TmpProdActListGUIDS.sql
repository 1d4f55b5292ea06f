-- scratch table of the portal's answers, in the connection's temporary storage
create temp table if not exists TmpProdActListGUIDS (
  GuidProdAct TEXT
);
