-- the scratch tables of the contract list
drop table if exists TmpProdContractList;
drop table if exists temp.TmpProdContractListGUIDS;
