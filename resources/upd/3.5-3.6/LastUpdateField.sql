-- The LAN server stamps the rows of the tables it shares: RowVers,
-- DepartmentList and DepartmentMap gain the column LastUpdate. Each table is
-- rebuilt with the columns it had before, so the script also runs on tables
-- that were created with the column.
drop table if exists RowVers_upd;
alter table RowVers rename to RowVers_upd;
drop index if exists UX_RowVers_TABLENAME;
create table RowVers (
  ID INTEGER PRIMARY KEY,
  TABLENAME TEXT,
  TABLE_ROWVER INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_RowVers_TABLENAME on RowVers (TABLENAME);
insert into RowVers (ID, TABLENAME, TABLE_ROWVER) select ID, TABLENAME, TABLE_ROWVER from RowVers_upd;
drop table RowVers_upd;

drop table if exists DepartmentList_upd;
alter table DepartmentList rename to DepartmentList_upd;
drop index if exists UX_DepartmentList_IdDepartment;
create table DepartmentList (
  ID INTEGER PRIMARY KEY,
  IdDepartment INTEGER,
  IdCompany INTEGER,
  Name TEXT,
  DepartmentAddress TEXT,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_DepartmentList_IdDepartment on DepartmentList (IdDepartment);
insert into DepartmentList (ID, IdDepartment, IdCompany, Name, DepartmentAddress, IsDeleted, RowVer)
  select ID, IdDepartment, IdCompany, Name, DepartmentAddress, IsDeleted, RowVer from DepartmentList_upd;
drop table DepartmentList_upd;

drop table if exists DepartmentMap_upd;
alter table DepartmentMap rename to DepartmentMap_upd;
drop index if exists UX_DepartmentMap_IdDepartmentMap;
create table DepartmentMap (
  ID INTEGER PRIMARY KEY,
  IdDepartmentMap INTEGER,
  IdCompany INTEGER,
  IdDepartment INTEGER,
  ExternalCode TEXT,
  IsDeleted INTEGER DEFAULT 0,
  RowVer INTEGER DEFAULT 0,
  LastUpdate INTEGER DEFAULT 0
);
create unique index if not exists UX_DepartmentMap_IdDepartmentMap on DepartmentMap (IdDepartmentMap);
insert into DepartmentMap (ID, IdDepartmentMap, IdCompany, IdDepartment, ExternalCode, IsDeleted, RowVer)
  select ID, IdDepartmentMap, IdCompany, IdDepartment, ExternalCode, IsDeleted, RowVer from DepartmentMap_upd;
drop table DepartmentMap_upd;
