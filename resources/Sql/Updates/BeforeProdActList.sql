-- an empty list of the acts to fetch, in the connection's temporary storage
-- (no disk sync for it); one an older version left in the database file goes
drop table if exists main.TmpProdActListGUIDS;
drop table if exists temp.TmpProdActListGUIDS;
create temp table TmpProdActListGUIDS (GuidProdAct TEXT);
