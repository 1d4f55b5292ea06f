-- The stock of the demo pharmacy's accounting database, read through ODBC.
create table stock (dept text, goods text, qty integer, pricew real, pricer real);
insert into stock values ('A-001', '4601234500011', 107, 10.40, 15.90);
insert into stock values ('A-001', '4601234500028', 59, 85.00, 119.00);
insert into stock values ('A-001', '4601234500035', 38, 212.30, 289.00);
insert into stock values ('T-012', '4601234500011', 76, 10.55, 16.20);
insert into stock values ('T-012', '4601234500042', 24, 431.00, 569.00);
