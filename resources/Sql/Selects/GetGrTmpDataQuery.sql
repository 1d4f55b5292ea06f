-- Data queries received from the portal, to be merged into DataQuery.
SELECT IdInstallPoint, Query, DataType FROM TmpDataQuery;
