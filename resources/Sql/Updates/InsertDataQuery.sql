INSERT INTO DataQuery (ID, IdInstallPoint, Query, DataType, isExecuted)
VALUES (:ID, :IdInstallPoint, :Query, :DataType, 0);
