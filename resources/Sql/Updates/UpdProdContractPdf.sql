-- the document of the answer into ProdContractPdf
-- The IDs already there are taken into a copy first: a merge that read the
-- table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpProdContractPdfIds;
create temp table TmpProdContractPdfIds (R INTEGER PRIMARY KEY, ID);
insert into temp.TmpProdContractPdfIds (R, ID)
select t.rowid, (select x.ID from ProdContractPdf x where x.guidProdContract = t.guidProdContract)
  from TmpProdContractPdf t
 where t.guidProdContract is not null;
insert or replace into ProdContractPdf (ID, guidProdContract, Data, LastUpdate)
select (select k.ID from temp.TmpProdContractPdfIds k where k.R = t.rowid), t.guidProdContract, t.Data, strftime('%s','now')
  from TmpProdContractPdf t
 where t.guidProdContract is not null;
drop table temp.TmpProdContractPdfIds;
