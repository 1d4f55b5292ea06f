-- Accumulations of actions with a budget.
insert into TmpBonusDetailEx (IdCompany, CompanyName, IdDepartment, DepartmentName, GuidProdAction, Name, ActionType, Producer,
                              DateFrom, DateTo, Criterion, Price, isBudget, Quantity, Amount, Paid, Unpaid, IsPaid)
select b.IdCompany, c.Name, b.IdDepartment, d.Name, b.GuidProdAction, a.Name, a.ActionType, a.Producer,
       b.DateFrom, b.DateTo, a.Criterion, ifnull(b.Price, a.Price), a.isBudget, b.Quantity, b.Amount,
       case when ifnull(b.IsPaid, 0) <> 0 then b.Amount else 0 end,
       case when ifnull(b.IsPaid, 0) <> 0 then 0 else b.Amount end, ifnull(b.IsPaid, 0)
  from BonusDetail b
  left join guidProdAction a on a.GuidProdAction = b.GuidProdAction
  left join CompanyList c on c.IdCompany = b.IdCompany
  left join DepartmentList d on d.IdDepartment = b.IdDepartment
 where ifnull(b.IsDeleted, 0) = 0 and ifnull(a.isBudget, 0) <> 0;
