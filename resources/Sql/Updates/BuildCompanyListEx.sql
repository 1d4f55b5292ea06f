insert into CompanyListEx (IdCompany, CompanyList_Name, FullName, AddressJur, AddressReal, IsEntity, GuidProdContract, IsSigned,
                           IsRead, Phone, Fax, Tin, Trrc, Psrn, Email, ManagerName, TaxSystem, IdTaxSystem, IndividualSurname,
                           IndividualName, IndividualPatronymic, Comment, OperationDate, PAID, UNPAID, EXPOSED)
select c.IdCompany, c.Name, c.FullName, c.AddressJur, c.AddressReal, c.IsEntity,
       (select p.GuidProdContract from ProdContractList p where p.IdCompany = c.IdCompany and ifnull(p.IsDeleted, 0) = 0
         order by p.OperationDate desc limit 1),
       ifnull((select p.IsSigned from ProdContractList p where p.IdCompany = c.IdCompany and ifnull(p.IsDeleted, 0) = 0
                order by p.OperationDate desc limit 1), 0),
       ifnull((select p.IsRead from ProdContractList p where p.IdCompany = c.IdCompany and ifnull(p.IsDeleted, 0) = 0
                order by p.OperationDate desc limit 1), 0),
       c.Phone, c.Fax, c.Tin, c.Trrc, c.Psrn, c.Email, c.ManagerName,
       ifnull((select t.TAX_TYPE_STR from COMPANY_TAXTYPES t where t.ID = c.IdTaxSystem), c.TaxSystem), c.IdTaxSystem,
       c.IndividualSurname, c.IndividualName, c.IndividualPatronymic, c.Comment, c.OperationDate,
       ifnull((select sum(t.Paid) from BonusTotal t where t.IdCompany = c.IdCompany), 0),
       ifnull((select sum(t.Unpaid) from BonusTotal t where t.IdCompany = c.IdCompany), 0),
       ifnull((select sum(t.Exposed) from BonusTotal t where t.IdCompany = c.IdCompany), 0)
  from CompanyList c
 where ifnull(c.IsDeleted, 0) = 0
 order by c.Name;
