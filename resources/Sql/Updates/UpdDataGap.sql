-- the data gaps of the answer into DataGap (a gap already done stays done).
-- The marks already there are taken into a copy first: a merge that read the
-- table while writing it would have SQLite set the whole answer aside first.
drop table if exists temp.TmpDataGapDone;
create temp table TmpDataGapDone (R INTEGER PRIMARY KEY, isExecuted);
insert into temp.TmpDataGapDone (R, isExecuted)
select t.rowid, (select g.isExecuted from DataGap g where g.ID = t.ID)
  from TmpDataGap t
 where t.ID is not null;
insert or replace into DataGap (ID, IdInstallPoint, DateFrom, DateTo, DataType, isExecuted)
select t.ID, t.IdInstallPoint, t.DateFrom, t.DateTo, t.DataType,
       ifnull((select k.isExecuted from temp.TmpDataGapDone k where k.R = t.rowid), 0)
  from TmpDataGap t
 where t.ID is not null;
drop table temp.TmpDataGapDone;
