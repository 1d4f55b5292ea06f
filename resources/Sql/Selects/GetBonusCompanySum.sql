-- Accrued bonuses summed by counterparty.
select d.IdCompany as IdCompany, max(d.CompanyName) as CompanyName, total(d.Amount) as Amount,
       total(d.Paid) as Paid, total(d.Unpaid) as Unpaid
  from BonusDetailEx d
 group by d.IdCompany
 order by max(d.CompanyName), d.IdCompany;
