-- departments of the page into DepartmentList
-- The IDs already there are taken into a copy first: a merge that read the
-- table while writing it would have SQLite set the whole page aside first.
drop table if exists temp.TmpDepartmentListIds;
create temp table TmpDepartmentListIds (R INTEGER PRIMARY KEY, ID);
insert into temp.TmpDepartmentListIds (R, ID)
select t.rowid, (select x.ID from DepartmentList x where x.IdDepartment = t.IdDepartment)
  from TmpDepartmentList t
 where t.IdDepartment is not null;
insert or replace into DepartmentList (ID, IdDepartment, IdCompany, Name, DepartmentAddress, IsDeleted, RowVer, LastUpdate)
select (select k.ID from temp.TmpDepartmentListIds k where k.R = t.rowid), t.IdDepartment, t.IdCompany, t.Name, t.DepartmentAddress, t.IsDeleted, t.RowVer, strftime('%s','now')
  from TmpDepartmentList t
 where t.IdDepartment is not null;
drop table temp.TmpDepartmentListIds;
