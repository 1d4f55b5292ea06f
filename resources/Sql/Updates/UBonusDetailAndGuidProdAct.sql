-- Links every accumulated bonus with the acts that settle its action for its company.
delete from BonusDetailAndGuidProdAct;
insert into BonusDetailAndGuidProdAct (IdBonusDetail, GuidProdAct, GuidProdAction, IdCompany)
select distinct b.IdBonusDetail, a.GuidProdAct, b.GuidProdAction, b.IdCompany
  from BonusDetail b
  join GuidProdAct g on g.GuidProdAction = b.GuidProdAction
  join ProdActList a on a.GuidProdAct = g.GuidProdAct and a.IdCompany = b.IdCompany
 where ifnull(b.IsDeleted, 0) = 0 and ifnull(a.IsDeleted, 0) = 0;
