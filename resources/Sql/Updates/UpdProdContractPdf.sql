-- the document of the answer into ProdContractPdf
insert or replace into ProdContractPdf (ID, guidProdContract, Data, LastUpdate)
select (select x.ID from ProdContractPdf x where x.guidProdContract = t.guidProdContract), t.guidProdContract, t.Data, strftime('%s','now')
  from TmpProdContractPdf t
 where t.guidProdContract is not null;
