-- Bonuses not yet paid, summed by the producer that owns the action.
select ifnull(d.Producer, '') as Bonus_GuidOwner, ifnull(d.Producer, '') as Bonus_OwnerName,
       total(d.Amount) as Amount, total(d.Unpaid) as Unpaid
  from BonusDetailEx d
 where ifnull(d.Unpaid, 0) > 0
 group by ifnull(d.Producer, '')
 order by ifnull(d.Producer, '');
