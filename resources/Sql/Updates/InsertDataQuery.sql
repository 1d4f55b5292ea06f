insert into DataQuery (ID, IdInstallPoint, Query, DataType, isExecuted) values (:ID, :IdInstallPoint, :Query, :DataType, 0);
