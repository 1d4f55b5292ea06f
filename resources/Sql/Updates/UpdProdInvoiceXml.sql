-- the document of the answer into ProdInvoiceXml
insert or replace into ProdInvoiceXml (ID, guidProdAct, Data, LastUpdate)
select (select x.ID from ProdInvoiceXml x where x.guidProdAct = t.guidProdAct), t.guidProdAct, t.Data, strftime('%s','now')
  from TmpProdInvoiceXml t
 where t.guidProdAct is not null;
