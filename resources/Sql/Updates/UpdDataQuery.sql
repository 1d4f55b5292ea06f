-- the data queries of the answer merged into DataQuery
select updatedataquery();
