-- Positive when a running action with a budget has less than a tenth of it left.
select count(*) as isExpire
  from guidProdAction a
 where ifnull(a.isBudget, 0) <> 0 and ifnull(a.Budget, 0) > 0
   and ifnull(a.BudgetRest, 0) < a.Budget * 0.1
   and ifnull(a.DateTo, 0) >= cast(strftime('%s', 'now') as integer);
