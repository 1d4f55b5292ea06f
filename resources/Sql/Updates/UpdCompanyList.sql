-- companies of the page into CompanyList
insert or replace into CompanyList (ID, IdCompany, Name, FullName, AddressJur, AddressReal, IsEntity, Phone, Fax, Tin, Trrc, Psrn, Email, ManagerName, TaxSystem, IdTaxSystem, IndividualSurname, IndividualName, IndividualPatronymic, Comment, OperationDate, IsDeleted, RowVer, LastUpdate)
select (select x.ID from CompanyList x where x.IdCompany = t.IdCompany), t.IdCompany, t.Name, t.FullName, t.AddressJur, t.AddressReal, t.IsEntity, t.Phone, t.Fax, t.Tin, t.Trrc, t.Psrn, t.Email, t.ManagerName, t.TaxSystem, t.IdTaxSystem, t.IndividualSurname, t.IndividualName, t.IndividualPatronymic, t.Comment, t.OperationDate, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpCompanyList t
 where t.IdCompany is not null;
