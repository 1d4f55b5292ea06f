-- Whether the latest contract of the counterparty :IdCompany is signed.
select ifnull(p.IsSigned, 0) as IsSigned
  from ProdContractList p
 where p.IdCompany = :IdCompany and ifnull(p.IsDeleted, 0) = 0
 order by p.OperationDate desc, p.ProdContractRowVer desc, p.ID desc
 limit 1;
