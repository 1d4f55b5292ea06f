-- the document of the answer into ProdActXml
-- The IDs already there are taken into a copy first: a merge that read the
-- table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpProdActXmlIds;
create temp table TmpProdActXmlIds (R INTEGER PRIMARY KEY, ID);
insert into temp.TmpProdActXmlIds (R, ID)
select t.rowid, (select x.ID from ProdActXml x where x.guidProdAct = t.guidProdAct)
  from TmpProdActXml t
 where t.guidProdAct is not null;
insert or replace into ProdActXml (ID, guidProdAct, Data, LastUpdate)
select (select k.ID from temp.TmpProdActXmlIds k where k.R = t.rowid), t.guidProdAct, t.Data, strftime('%s','now')
  from TmpProdActXml t
 where t.guidProdAct is not null;
drop table temp.TmpProdActXmlIds;
