-- department bindings of the page into DepartmentMap
-- The IDs already there are taken into a copy first: a merge that read the
-- table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpDepartmentMapIds;
create temp table TmpDepartmentMapIds (R INTEGER PRIMARY KEY, ID);
insert into temp.TmpDepartmentMapIds (R, ID)
select t.rowid, (select x.ID from DepartmentMap x where x.IdDepartmentMap = t.IdDepartmentMap)
  from TmpDepartmentMap t
 where t.IdDepartmentMap is not null;
insert or replace into DepartmentMap (ID, IdDepartmentMap, IdCompany, IdDepartment, ExternalCode, IsDeleted, RowVer, LastUpdate)
select (select k.ID from temp.TmpDepartmentMapIds k where k.R = t.rowid), t.IdDepartmentMap, t.IdCompany, t.IdDepartment, t.ExternalCode, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpDepartmentMap t
 where t.IdDepartmentMap is not null;
drop table temp.TmpDepartmentMapIds;
