-- the document of the answer into ProdInvoicePdf
-- The IDs already there are taken into a copy first: a merge that read the
-- table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpProdInvoicePdfIds;
create temp table TmpProdInvoicePdfIds (R INTEGER PRIMARY KEY, ID);
insert into temp.TmpProdInvoicePdfIds (R, ID)
select t.rowid, (select x.ID from ProdInvoicePdf x where x.guidProdAct = t.guidProdAct)
  from TmpProdInvoicePdf t
 where t.guidProdAct is not null;
insert or replace into ProdInvoicePdf (ID, guidProdAct, Data, LastUpdate)
select (select k.ID from temp.TmpProdInvoicePdfIds k where k.R = t.rowid), t.guidProdAct, t.Data, strftime('%s','now')
  from TmpProdInvoicePdf t
 where t.guidProdAct is not null;
drop table temp.TmpProdInvoicePdfIds;
