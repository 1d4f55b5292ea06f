-- Accrued bonuses of one counterparty (:IdCompany) by action and department.
select d.IdCompany as IdCompany, d.CompanyName as CompanyName, d.IdDepartment as IdDepartment,
       d.DepartmentName as DepartmentName, d.Name as Name, d.ActionType as ActionType, d.Producer as Producer,
       d.DateFrom as DateFrom, d.DateTo as DateTo, d.Criterion as Criterion, d.Price as Price,
       d.isBudget as isBudget, d.Quantity as Quantity, d.Amount as Amount,
       case when instr(ifnull(d.ActionType, ''), 'Продаж') > 0 or instr(ifnull(d.ActionType, ''), 'продаж') > 0 then 1 else 0 end as IsRetail,
       case when instr(ifnull(d.ActionType, ''), 'Закуп') > 0 or instr(ifnull(d.ActionType, ''), 'закуп') > 0 then 1 else 0 end as IsWholesale
  from BonusDetailEx d
 where d.IdCompany = :IdCompany
 order by d.DateTo, d.Name, d.ID;
