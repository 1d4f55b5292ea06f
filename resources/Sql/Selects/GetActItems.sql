-- The lines of one act (:GuidProdAct) with the kind of their action.
select i.Name as Name, p.Producer as Producer, '' as DataTypeString, i.Quantity as Quantity,
       i.Price as Price, i.Sum as Total, i.SumVat as SumVat,
       case when instr(ifnull(p.ActionType, ''), 'Продаж') > 0 or instr(ifnull(p.ActionType, ''), 'продаж') > 0 then 1 else 0 end as IsRetail,
       case when instr(ifnull(p.ActionType, ''), 'Закуп') > 0 or instr(ifnull(p.ActionType, ''), 'закуп') > 0 then 1 else 0 end as IsWholesale
  from GuidProdAct i
  left join guidProdAction p on p.GuidProdAction = i.GuidProdAction
 where i.GuidProdAct = :GuidProdAct
 order by i.IdActItem, i.ID;
