-- the scratch tables of the act list
drop table if exists TmpProdActList;
drop table if exists temp.TmpProdActListGUIDS;
