-- an empty list of the marketing actions to fetch, in the connection's temporary storage
-- (no disk sync for it); one an older version left in the database file goes
drop table if exists main.TmpProdActionListGUIDS;
drop table if exists temp.TmpProdActionListGUIDS;
create temp table TmpProdActionListGUIDS (GuidProdAction TEXT);
