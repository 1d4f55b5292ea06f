-- Variables gains the column isVisible. The table is rebuilt so that the
-- script also runs on a table that already has the column.
drop table if exists Variables_upd;
alter table Variables rename to Variables_upd;
create table Variables (
  ID INTEGER PRIMARY KEY,
  Name TEXT,
  Type INTEGER,
  Value BLOB,
  isVisible INTEGER DEFAULT 0
);
insert into Variables (ID, Name, Type, Value) select ID, Name, Type, Value from Variables_upd;
drop table Variables_upd;
