-- the document of the answer into ProdInvoicePdf
insert or replace into ProdInvoicePdf (ID, guidProdAct, Data, LastUpdate)
select (select x.ID from ProdInvoicePdf x where x.guidProdAct = t.guidProdAct), t.guidProdAct, t.Data, strftime('%s','now')
  from TmpProdInvoicePdf t
 where t.guidProdAct is not null;
