-- bonus details of the page into BonusDetail
insert or replace into BonusDetail (ID, IdBonusDetail, IdCompany, IdDepartment, GuidProdAction, DateFrom, DateTo, Quantity, Price, Amount, IsPaid, IsDeleted, RowVer, LastUpdate)
select (select x.ID from BonusDetail x where x.IdBonusDetail = t.IdBonusDetail), t.IdBonusDetail, t.IdCompany, t.IdDepartment, t.GuidProdAction, t.DateFrom, t.DateTo, t.Quantity, t.Price, t.Amount, t.IsPaid, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpBonusDetail t
 where t.IdBonusDetail is not null;
