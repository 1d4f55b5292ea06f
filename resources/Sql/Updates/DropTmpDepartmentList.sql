-- empties the scratch table of the portal answer
drop table if exists TmpDepartmentList;
