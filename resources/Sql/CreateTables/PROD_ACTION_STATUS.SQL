create table if not exists PROD_ACTION_STATUS (
  ID INTEGER PRIMARY KEY,
  STATUS TEXT
);
insert or ignore into PROD_ACTION_STATUS (ID, STATUS) values (0, 'Не начата');
insert or ignore into PROD_ACTION_STATUS (ID, STATUS) values (1, 'Действует');
insert or ignore into PROD_ACTION_STATUS (ID, STATUS) values (2, 'Завершена');
