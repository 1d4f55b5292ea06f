create table if not exists PROD_ACTION_ITEM_STATUS (
  ID INTEGER PRIMARY KEY,
  STATUS TEXT
);
insert or ignore into PROD_ACTION_ITEM_STATUS (ID, STATUS) values (0, 'Не учтено');
insert or ignore into PROD_ACTION_ITEM_STATUS (ID, STATUS) values (1, 'Учтено');
insert or ignore into PROD_ACTION_ITEM_STATUS (ID, STATUS) values (2, 'Оплачено');
