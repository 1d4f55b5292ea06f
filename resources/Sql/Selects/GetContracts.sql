-- The contracts of every counterparty, latest first; :GuidProdContract
-- names one contract, the empty text gives them all.
select p.GuidProdContract as GuidProdContract, p.IdCompany as IdCompany, ifnull(p.IsSigned, 0) as IsSigned,
       ifnull(p.IsRead, 0) as IsRead, ifnull(p.OperationDate, 0) as OperationDate,
       ifnull(p.ProdContractRowVer, 0) as ProdContractRowVer, ifnull(p.RowVer, 0) as RowVer,
       ifnull(g.FullName, '') as FullName, ifnull(g.Name, '') as Name
  from ProdContractList p
  left join guidProdContract g on g.GuidProdContract = p.GuidProdContract
 where ifnull(p.IsDeleted, 0) = 0 and (:GuidProdContract = '' or p.GuidProdContract = :GuidProdContract)
 order by p.OperationDate desc, p.ProdContractRowVer desc, p.ID desc;
