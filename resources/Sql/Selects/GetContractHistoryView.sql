-- The contracts of one counterparty; its id is bound to the question mark.
select g.GuidProdContract as GuidProdContract, g.Number as Number, g.Name as Name, g.DateFrom as DateFrom,
       g.DateTo as DateTo, c.IsSigned as IS_SIGN, '' as ActionText, c.OperationDate as OperationDate,
       c.IsRead as IsRead
  from ProdContractList c
  join guidProdContract g on g.GuidProdContract = c.GuidProdContract
 where c.IdCompany = ? and ifnull(c.IsDeleted, 0) = 0
 order by g.DateFrom desc, c.ID desc;
