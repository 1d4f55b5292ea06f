-- The accumulated bonus of the pharmacy's counterparties (paid and still due),
-- from CompanyListEx as rebuilt just before; no row while no counterparty is known.
select Profit
  from (select total(c.PAID) + total(c.UNPAID) as Profit, count(*) as Companies
          from CompanyListEx c)
 where Companies > 0;
