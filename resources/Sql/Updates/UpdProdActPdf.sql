-- the document of the answer into ProdActPdf
insert or replace into ProdActPdf (ID, guidProdAct, Data, LastUpdate)
select (select x.ID from ProdActPdf x where x.guidProdAct = t.guidProdAct), t.guidProdAct, t.Data, strftime('%s','now')
  from TmpProdActPdf t
 where t.guidProdAct is not null;
