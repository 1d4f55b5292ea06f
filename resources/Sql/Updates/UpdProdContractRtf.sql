-- the document of the answer into ProdContractRtf
insert or replace into ProdContractRtf (ID, guidProdContract, Data, LastUpdate)
select (select x.ID from ProdContractRtf x where x.guidProdContract = t.guidProdContract), t.guidProdContract, t.Data, strftime('%s','now')
  from TmpProdContractRtf t
 where t.guidProdContract is not null;
