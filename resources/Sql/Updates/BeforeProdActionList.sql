-- an empty list of the marketing actions to fetch
drop table if exists TmpProdActionListGUIDS;
create table TmpProdActionListGUIDS (GuidProdAction TEXT);
