-- the data gaps of the answer into DataGap (a gap already done stays done)
insert or replace into DataGap (ID, IdInstallPoint, DateFrom, DateTo, DataType, isExecuted)
select t.ID, t.IdInstallPoint, t.DateFrom, t.DateTo, t.DataType,
       ifnull((select g.isExecuted from DataGap g where g.ID = t.ID), 0)
  from TmpDataGap t
 where t.ID is not null;
