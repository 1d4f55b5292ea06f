-- the document of the answer into ProdContractRtf
-- The IDs already there are taken into a copy first: a merge that read the
-- table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpProdContractRtfIds;
create temp table TmpProdContractRtfIds (R INTEGER PRIMARY KEY, ID);
insert into temp.TmpProdContractRtfIds (R, ID)
select t.rowid, (select x.ID from ProdContractRtf x where x.guidProdContract = t.guidProdContract)
  from TmpProdContractRtf t
 where t.guidProdContract is not null;
insert or replace into ProdContractRtf (ID, guidProdContract, Data, LastUpdate)
select (select k.ID from temp.TmpProdContractRtfIds k where k.R = t.rowid), t.guidProdContract, t.Data, strftime('%s','now')
  from TmpProdContractRtf t
 where t.guidProdContract is not null;
drop table temp.TmpProdContractRtfIds;
