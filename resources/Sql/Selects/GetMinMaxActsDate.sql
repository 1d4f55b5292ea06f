-- The earliest and the latest act date of the database (0 when there is no act).
select ifnull(min(a.DocDate), 0) as MIN_DOC_DATE, ifnull(max(a.DocDate), 0) as MAX_DOC_DATE
  from ProdActList a
 where ifnull(a.IsDeleted, 0) = 0;
