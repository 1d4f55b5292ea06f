-- The acts of every counterparty for the acts grid, newest first. An act
-- never signed (sign date 0) shows no sign date.
select a.GuidProdAct as Gid, a.IdCompany as IdCompany, c.Name as CompanyName, a.DocNum as DocNum,
       a.DocDate as DocDate, a.TotalSum as TotalSum, a.TotalSumVat as TotalSumVat, a.IDSTATE as IDSTATE,
       a.IdDocState as IdDocState, a.Signed as Signed, nullif(a.SignedDate, 0) as SignedDate, a.PRINTED as PRINTED,
       s.STATUS as STATE, '' as STATESTR
  from ProdActList a
  left join CompanyList c on c.IdCompany = a.IdCompany and ifnull(c.IsDeleted, 0) = 0
  left join PROD_ACT_STATUS s on s.ID = a.IdDocState
 where ifnull(a.IsDeleted, 0) = 0
 order by a.DocDate desc, a.ID desc;
