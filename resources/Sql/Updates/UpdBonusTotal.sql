-- bonus totals of the answer into BonusTotal
insert or replace into BonusTotal (ID, IdCompany, GuidProdAction, Quantity, Amount, Paid, Unpaid, Exposed, RowVer, LastUpdate)
select (select x.ID from BonusTotal x where x.IdCompany = t.IdCompany and x.GuidProdAction = t.GuidProdAction), t.IdCompany, t.GuidProdAction, t.Quantity, t.Amount, t.Paid, t.Unpaid, t.Exposed, t.RowVer, strftime('%s','now')
  from TmpBonusTotal t
 where t.IdCompany is not null and t.GuidProdAction is not null;
