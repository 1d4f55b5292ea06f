-- the document of the answer into ProdActPdf
-- The IDs already there are taken into a copy first: a merge that read the
-- table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpProdActPdfIds;
create temp table TmpProdActPdfIds (R INTEGER PRIMARY KEY, ID);
insert into temp.TmpProdActPdfIds (R, ID)
select t.rowid, (select x.ID from ProdActPdf x where x.guidProdAct = t.guidProdAct)
  from TmpProdActPdf t
 where t.guidProdAct is not null;
insert or replace into ProdActPdf (ID, guidProdAct, Data, LastUpdate)
select (select k.ID from temp.TmpProdActPdfIds k where k.R = t.rowid), t.guidProdAct, t.Data, strftime('%s','now')
  from TmpProdActPdf t
 where t.guidProdAct is not null;
drop table temp.TmpProdActPdfIds;
