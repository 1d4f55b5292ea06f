-- the scratch tables of the marketing-action list
drop table if exists TmpProdActionList;
drop table if exists temp.TmpProdActionListGUIDS;
