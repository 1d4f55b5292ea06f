-- Totals of companies that have no detail rows (for example after a change of the tax system).
insert into TmpBonusDetailEx (IdCompany, CompanyName, GuidProdAction, Name, ActionType, Producer, DateFrom, DateTo, Criterion,
                              Price, isBudget, Quantity, Amount, Paid, Unpaid, IsPaid)
select t.IdCompany, c.Name, t.GuidProdAction, a.Name, a.ActionType, a.Producer, a.DateFrom, a.DateTo, a.Criterion,
       a.Price, ifnull(a.isBudget, 0), t.Quantity, t.Amount, ifnull(t.Paid, 0), ifnull(t.Unpaid, 0),
       case when ifnull(t.Unpaid, 0) = 0 then 1 else 0 end
  from BonusTotal t
  left join guidProdAction a on a.GuidProdAction = t.GuidProdAction
  left join CompanyList c on c.IdCompany = t.IdCompany
 where not exists (select 1 from BonusDetail b
                    where b.IdCompany = t.IdCompany and b.GuidProdAction = t.GuidProdAction and ifnull(b.IsDeleted, 0) = 0);
