insert into BonusDetailEx (IdCompany, CompanyName, IdDepartment, DepartmentName, GuidProdAction, Name, ActionType, Producer,
                           DateFrom, DateTo, Criterion, Price, isBudget, Quantity, Amount, Paid, Unpaid, IsPaid)
select IdCompany, CompanyName, IdDepartment, DepartmentName, GuidProdAction, Name, ActionType, Producer,
       DateFrom, DateTo, Criterion, Price, isBudget, Quantity, Amount, Paid, Unpaid, IsPaid
  from TmpBonusDetailEx;
