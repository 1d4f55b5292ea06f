-- row n describes the act state n; row 0 is the filter for every act
create table if not exists PROD_ACT_STATUS (
  ID INTEGER PRIMARY KEY,
  STATUS TEXT
);
insert or ignore into PROD_ACT_STATUS (ID, STATUS) values (0, 'Все акты');
insert or ignore into PROD_ACT_STATUS (ID, STATUS) values (1, 'Сформирован');
insert or ignore into PROD_ACT_STATUS (ID, STATUS) values (2, 'Оплачен');
insert or ignore into PROD_ACT_STATUS (ID, STATUS) values (3, 'Ожидает подписания');
insert or ignore into PROD_ACT_STATUS (ID, STATUS) values (4, 'Подписан аптекой');
insert or ignore into PROD_ACT_STATUS (ID, STATUS) values (5, 'Подписан');
