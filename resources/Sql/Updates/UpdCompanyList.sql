-- companies of the page into CompanyList; a company already there keeps its ID.
-- Those IDs are taken into a copy first: a merge that read CompanyList while
-- writing it would have SQLite set every row of the page aside before the first
-- insert.
drop table if exists temp.TmpCompanyListIds;
create temp table TmpCompanyListIds (IdCompany INTEGER UNIQUE, ID INTEGER);
insert or ignore into temp.TmpCompanyListIds (IdCompany, ID)
select x.IdCompany, x.ID
  from TmpCompanyList t
  join CompanyList x on x.IdCompany = t.IdCompany
 where t.IdCompany is not null;
insert or replace into CompanyList (ID, IdCompany, Name, FullName, AddressJur, AddressReal, IsEntity, Phone, Fax, Tin, Trrc, Psrn, Email, ManagerName, TaxSystem, IdTaxSystem, IndividualSurname, IndividualName, IndividualPatronymic, Comment, OperationDate, IsDeleted, RowVer, LastUpdate)
select (select k.ID from temp.TmpCompanyListIds k where k.IdCompany = t.IdCompany), t.IdCompany, t.Name, t.FullName, t.AddressJur, t.AddressReal, t.IsEntity, t.Phone, t.Fax, t.Tin, t.Trrc, t.Psrn, t.Email, t.ManagerName, t.TaxSystem, t.IdTaxSystem, t.IndividualSurname, t.IndividualName, t.IndividualPatronymic, t.Comment, t.OperationDate, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpCompanyList t
 where t.IdCompany is not null;
drop table temp.TmpCompanyListIds;
