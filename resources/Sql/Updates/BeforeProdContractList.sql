-- an empty list of the contracts to fetch
drop table if exists TmpProdContractListGUIDS;
create table TmpProdContractListGUIDS (GuidProdContract TEXT);
