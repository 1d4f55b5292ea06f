-- the marketing action of the answer into guidProdAction
insert or replace into guidProdAction (ID, GuidProdAction, Name, ActionType, Producer, DateFrom, DateTo, Criterion, Price, Budget, BudgetRest, isBudget, Description, RowVer, LastUpdate)
select (select x.ID from guidProdAction x where x.GuidProdAction = t.GuidProdAction), t.GuidProdAction, t.Name, t.ActionType, t.Producer, t.DateFrom, t.DateTo, t.Criterion, t.Price, t.Budget, t.BudgetRest, t.isBudget, t.Description, t.RowVer, strftime('%s','now')
  from TmpGuidProdAction t
 where t.GuidProdAction is not null;
