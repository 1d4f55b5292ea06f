-- the items of the act of the answer replace those stored for it
delete from GuidProdAct where GuidProdAct in (select distinct GuidProdAct from TmpGuidProdAct);
insert into GuidProdAct (IdActItem, GuidProdAct, GuidProdAction, Name, Quantity, Price, Sum, SumVat, RowVer, LastUpdate)
select t.IdActItem, t.GuidProdAct, t.GuidProdAction, t.Name, t.Quantity, t.Price, t.Sum, t.SumVat, t.RowVer, strftime('%s','now')
  from TmpGuidProdAct t
 where t.GuidProdAct is not null;
