-- Every counterparty with its contract state and bonus sums, as the company list reads it.
select c.IdCompany as IdCompany, c.CompanyList_Name as CompanyList_Name, c.FullName as FullName,
       c.AddressJur as AddressJur, c.AddressReal as AddressReal, c.IsEntity as IsEntity,
       c.GuidProdContract as GuidProdContract, c.IsSigned as IsSigned, c.IsRead as IsRead, c.Phone as Phone,
       c.Fax as Fax, c.Tin as Tin, c.Trrc as Trrc, c.Psrn as Psrn, c.Email as Email, c.ManagerName as ManagerName,
       c.TaxSystem as TaxSystem, c.IdTaxSystem as IdTaxSystem, c.IndividualSurname as IndividualSurname,
       c.IndividualName as IndividualName, c.IndividualPatronymic as IndividualPatronymic, c.Comment as Comment,
       c.OperationDate as OperationDate, c.PAID as PAID, c.UNPAID as UNPAID, c.EXPOSED as EXPOSED
  from CompanyListEx c
 order by c.ID;
