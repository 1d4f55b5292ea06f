-- Bonuses not yet paid of one owner (:Bonus_GuidOwner, named :Bonus_OwnerName).
select d.Name as Name, d.ActionType as ActionType, d.CompanyName as CompanyName,
       d.DepartmentName as DepartmentName, d.Producer as Producer, d.DateFrom as DateFrom, d.DateTo as DateTo,
       d.Amount as Amount, d.Unpaid as Unpaid,
       case when instr(ifnull(d.ActionType, ''), 'Продаж') > 0 or instr(ifnull(d.ActionType, ''), 'продаж') > 0 then 1 else 0 end as IsRetail,
       case when instr(ifnull(d.ActionType, ''), 'Закуп') > 0 or instr(ifnull(d.ActionType, ''), 'закуп') > 0 then 1 else 0 end as IsWholesale
  from BonusDetailEx d
 where ifnull(d.Unpaid, 0) > 0 and ifnull(d.Producer, '') = :Bonus_GuidOwner
   and length(ifnull(:Bonus_OwnerName, '')) >= 0
 order by d.CompanyName, d.Name, d.ID;
