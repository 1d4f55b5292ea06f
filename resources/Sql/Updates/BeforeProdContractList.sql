-- an empty list of the contracts to fetch, in the connection's temporary storage
-- (no disk sync for it); one an older version left in the database file goes
drop table if exists main.TmpProdContractListGUIDS;
drop table if exists temp.TmpProdContractListGUIDS;
create temp table TmpProdContractListGUIDS (GuidProdContract TEXT);
