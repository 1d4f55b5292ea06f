-- contracts of the page into ProdContractList (a contract stays read until its text changes),
-- and the contracts whose details and texts are fetched next.
-- What is kept of a contract already there is taken into a copy first: a merge that
-- read the table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpProdContractListKept;
create temp table TmpProdContractListKept (R INTEGER PRIMARY KEY, ID, IsRead, ProdContractRowVer INTEGER);
insert into temp.TmpProdContractListKept (R, ID, IsRead, ProdContractRowVer)
select t.rowid, p.ID, p.IsRead, p.ProdContractRowVer
  from TmpProdContractList t
  left join ProdContractList p on p.GuidProdContract = t.GuidProdContract and p.IdCompany = t.IdCompany
 where t.GuidProdContract is not null;
insert or replace into ProdContractList (ID, GuidProdContract, IdCompany, IsSigned, IsRead, OperationDate, ProdContractRowVer, IsDeleted, RowVer, LastUpdate)
select p.ID, t.GuidProdContract, t.IdCompany, t.IsSigned, case when p.ProdContractRowVer = t.ProdContractRowVer then ifnull(p.IsRead, 0) else ifnull(t.IsRead, 0) end, t.OperationDate, t.ProdContractRowVer, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpProdContractList t
  join temp.TmpProdContractListKept p on p.R = t.rowid
 where t.GuidProdContract is not null;
drop table temp.TmpProdContractListKept;
insert into TmpProdContractListGUIDS (GuidProdContract)
select distinct t.GuidProdContract from TmpProdContractList t
 where t.GuidProdContract is not null and ifnull(t.IsDeleted, 0) = 0
   and t.GuidProdContract not in (select g.GuidProdContract from TmpProdContractListGUIDS g);
