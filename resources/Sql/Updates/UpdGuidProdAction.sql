-- the marketing action of the answer into guidProdAction
-- The IDs already there are taken into a copy first: a merge that read the
-- table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpGuidProdActionIds;
create temp table TmpGuidProdActionIds (R INTEGER PRIMARY KEY, ID);
insert into temp.TmpGuidProdActionIds (R, ID)
select t.rowid, (select x.ID from guidProdAction x where x.GuidProdAction = t.GuidProdAction)
  from TmpGuidProdAction t
 where t.GuidProdAction is not null;
insert or replace into guidProdAction (ID, GuidProdAction, Name, ActionType, Producer, DateFrom, DateTo, Criterion, Price, Budget, BudgetRest, isBudget, Description, RowVer, LastUpdate)
select (select k.ID from temp.TmpGuidProdActionIds k where k.R = t.rowid), t.GuidProdAction, t.Name, t.ActionType, t.Producer, t.DateFrom, t.DateTo, t.Criterion, t.Price, t.Budget, t.BudgetRest, t.isBudget, t.Description, t.RowVer, strftime('%s','now')
  from TmpGuidProdAction t
 where t.GuidProdAction is not null;
drop table temp.TmpGuidProdActionIds;
