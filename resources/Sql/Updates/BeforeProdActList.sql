-- an empty list of the acts to fetch
drop table if exists TmpProdActListGUIDS;
create table TmpProdActListGUIDS (GuidProdAct TEXT);
