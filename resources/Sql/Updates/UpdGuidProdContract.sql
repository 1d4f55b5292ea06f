-- the contract of the answer into guidProdContract
-- The IDs already there are taken into a copy first: a merge that read the
-- table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpGuidProdContractIds;
create temp table TmpGuidProdContractIds (R INTEGER PRIMARY KEY, ID);
insert into temp.TmpGuidProdContractIds (R, ID)
select t.rowid, (select x.ID from guidProdContract x where x.GuidProdContract = t.GuidProdContract)
  from TmpGuidProdContract t
 where t.GuidProdContract is not null;
insert or replace into guidProdContract (ID, GuidProdContract, IdCompany, Number, FullName, Name, DateFrom, DateTo, RowVer, LastUpdate)
select (select k.ID from temp.TmpGuidProdContractIds k where k.R = t.rowid), t.GuidProdContract, t.IdCompany, t.Number, t.FullName, t.Name, t.DateFrom, t.DateTo, t.RowVer, strftime('%s','now')
  from TmpGuidProdContract t
 where t.GuidProdContract is not null;
drop table temp.TmpGuidProdContractIds;
