-- acts of the page into ProdActList (the print and signing marks made here stay),
-- and the acts whose data and documents are fetched next.
-- What is kept of an act already there is taken into a copy first: a merge that
-- read the table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpProdActListKept;
create temp table TmpProdActListKept (R INTEGER PRIMARY KEY, ID, SignedDate, PRINTED, PrintedDate);
insert into temp.TmpProdActListKept (R, ID, SignedDate, PRINTED, PrintedDate)
select t.rowid, p.ID, p.SignedDate, p.PRINTED, p.PrintedDate
  from TmpProdActList t
  left join ProdActList p on p.GuidProdAct = t.GuidProdAct
 where t.GuidProdAct is not null;
insert or replace into ProdActList (ID, GuidProdAct, IdCompany, DocNum, DocDate, TotalSum, TotalSumVat, IDSTATE, IdDocState, Signed, SignedDate, PRINTED, PrintedDate, IsDeleted, RowVer, LastUpdate)
select p.ID, t.GuidProdAct, t.IdCompany, t.DocNum, t.DocDate, t.TotalSum, t.TotalSumVat, t.IDSTATE, t.IdDocState, t.Signed, case when ifnull(p.SignedDate, 0) <> 0 then p.SignedDate else t.SignedDate end, case when ifnull(p.PRINTED, 0) <> 0 then p.PRINTED else t.PRINTED end, case when ifnull(p.PrintedDate, 0) <> 0 then p.PrintedDate else t.PrintedDate end, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpProdActList t
  join temp.TmpProdActListKept p on p.R = t.rowid
 where t.GuidProdAct is not null;
drop table temp.TmpProdActListKept;
insert into TmpProdActListGUIDS (GuidProdAct)
select distinct t.GuidProdAct from TmpProdActList t
 where t.GuidProdAct is not null and ifnull(t.IsDeleted, 0) = 0
   and t.GuidProdAct not in (select g.GuidProdAct from TmpProdActListGUIDS g);
