-- the document of the answer into ProdActXml
insert or replace into ProdActXml (ID, guidProdAct, Data, LastUpdate)
select (select x.ID from ProdActXml x where x.guidProdAct = t.guidProdAct), t.guidProdAct, t.Data, strftime('%s','now')
  from TmpProdActXml t
 where t.guidProdAct is not null;
