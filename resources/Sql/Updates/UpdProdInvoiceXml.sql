-- the document of the answer into ProdInvoiceXml
-- The IDs already there are taken into a copy first: a merge that read the
-- table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpProdInvoiceXmlIds;
create temp table TmpProdInvoiceXmlIds (R INTEGER PRIMARY KEY, ID);
insert into temp.TmpProdInvoiceXmlIds (R, ID)
select t.rowid, (select x.ID from ProdInvoiceXml x where x.guidProdAct = t.guidProdAct)
  from TmpProdInvoiceXml t
 where t.guidProdAct is not null;
insert or replace into ProdInvoiceXml (ID, guidProdAct, Data, LastUpdate)
select (select k.ID from temp.TmpProdInvoiceXmlIds k where k.R = t.rowid), t.guidProdAct, t.Data, strftime('%s','now')
  from TmpProdInvoiceXml t
 where t.guidProdAct is not null;
drop table temp.TmpProdInvoiceXmlIds;
