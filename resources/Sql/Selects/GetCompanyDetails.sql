-- One row for the counterparty :IdCompany: its requisites, its current bank
-- account and its latest contract.
select c.IdCompany as IdCompany,
       c.FullName as FullName,
       c.Tin as Inn,
       c.Trrc as Kpp,
       c.Psrn as Ogrn,
       c.Comment as Comment,
       c.IdTaxSystem as IdTaxType,
       c.AddressJur as JurAddress,
       c.AddressReal as FactAddress,
       c.Phone as Phone,
       c.ManagerName as Manager,
       c.Fax as Fax,
       c.Email as Email,
       c.IndividualSurname as IndividualNameF,
       c.IndividualName as IndividualNameI,
       c.IndividualPatronymic as IndividualNameO,
       b.BankName as BankName,
       b.BankAddress as BankAddress,
       b.Bic as Bik,
       b.CorrespondentAccount as Ks,
       b.OperatingAccount as Rs,
       ifnull(c.RowVer, 0) as RowVer,
       ifnull(p.GuidProdContract, '') as GuidProdContract,
       ifnull(p.ProdContractRowVer, 0) as ProdContractRowVer,
       ifnull(p.IsSigned, 0) as IsSigned
from (select :IdCompany as IdCompany) k
left join CompanyList c on c.IdCompany = k.IdCompany
left join BankDetails b on b.ID = (
  select ID from BankDetails
  where IdCompany = k.IdCompany and ifnull(IsDeleted, 0) = 0
  order by IsCurrent desc, IdBankDetails
  limit 1)
left join ProdContractList p on p.ID = (
  select ID from ProdContractList
  where IdCompany = k.IdCompany and ifnull(IsDeleted, 0) = 0
  order by OperationDate desc, ProdContractRowVer desc, ID desc
  limit 1);
