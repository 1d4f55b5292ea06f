select c.IdCompany as IdCompany,
       c.FullName as FullName,
       c.Tin as Inn,
       c.Trrc as Kpp,
       c.Psrn as Ogrn,
       c.Comment as Comment,
       c.IdTaxSystem as IdTaxType,
       ifnull(p.GuidProdContract, '') as GuidProdContract,
       ifnull(p.ProdContractRowVer, 0) as ProdContractRowVer,
       ifnull(p.IsSigned, 0) as IsSigned
from (select :IdCompany as IdCompany) k
left join CompanyList c on c.IdCompany = k.IdCompany
left join ProdContractList p on p.ID = (
  select ID from ProdContractList
  where IdCompany = k.IdCompany and ifnull(IsDeleted, 0) = 0
  order by OperationDate desc, ProdContractRowVer desc, ID desc
  limit 1);
