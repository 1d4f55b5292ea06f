-- the contract of the answer into guidProdContract
insert or replace into guidProdContract (ID, GuidProdContract, IdCompany, Number, FullName, Name, DateFrom, DateTo, RowVer, LastUpdate)
select (select x.ID from guidProdContract x where x.GuidProdContract = t.GuidProdContract), t.GuidProdContract, t.IdCompany, t.Number, t.FullName, t.Name, t.DateFrom, t.DateTo, t.RowVer, strftime('%s','now')
  from TmpGuidProdContract t
 where t.GuidProdContract is not null;
