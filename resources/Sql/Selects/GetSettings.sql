select * from Settings order by ID limit 1;
