-- The counterparties with their contract state; :IdCompany 0 gives every one.
select c.IdCompany as IdCompany, c.CompanyList_Name as CompanyList_Name, c.Tin as Tin, c.Trrc as Trrc,
       c.AddressJur as AddressJur, c.IsSigned as IsSigned, '' as IsSignedText, c.UNPAID as UNPAID,
       c.IsEntity as IsEntity, ifnull(c.GuidProdContract, '') as GuidProdContract,
       ifnull((select p.ProdContractRowVer from ProdContractList p
                where p.IdCompany = c.IdCompany and p.GuidProdContract = c.GuidProdContract
                  and ifnull(p.IsDeleted, 0) = 0
                order by p.OperationDate desc, p.ID desc limit 1), 0) as ProdContractRowVer
  from CompanyListEx c
 where :IdCompany = 0 or c.IdCompany = :IdCompany
 order by c.CompanyList_Name, c.IdCompany;
