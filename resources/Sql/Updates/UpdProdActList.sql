-- acts of the page into ProdActList (the print and signing marks made here stay),
-- and the acts whose data and documents are fetched next
insert or replace into ProdActList (ID, GuidProdAct, IdCompany, DocNum, DocDate, TotalSum, TotalSumVat, IDSTATE, IdDocState, Signed, SignedDate, PRINTED, PrintedDate, IsDeleted, RowVer, LastUpdate)
select p.ID, t.GuidProdAct, t.IdCompany, t.DocNum, t.DocDate, t.TotalSum, t.TotalSumVat, t.IDSTATE, t.IdDocState, t.Signed, case when ifnull(p.SignedDate, 0) <> 0 then p.SignedDate else t.SignedDate end, case when ifnull(p.PRINTED, 0) <> 0 then p.PRINTED else t.PRINTED end, case when ifnull(p.PrintedDate, 0) <> 0 then p.PrintedDate else t.PrintedDate end, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpProdActList t
  left join ProdActList p on p.GuidProdAct = t.GuidProdAct
 where t.GuidProdAct is not null;
insert into TmpProdActListGUIDS (GuidProdAct)
select distinct t.GuidProdAct from TmpProdActList t
 where t.GuidProdAct is not null and ifnull(t.IsDeleted, 0) = 0
   and t.GuidProdAct not in (select g.GuidProdAct from TmpProdActListGUIDS g);
