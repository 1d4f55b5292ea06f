create table if not exists COMPANY_TAXTYPES (
  ID INTEGER PRIMARY KEY,
  TAX_TYPE_STR TEXT
);
delete from COMPANY_TAXTYPES where ID not in (0, 1, 2, 3, 4);
delete from COMPANY_TAXTYPES where ID = 4 and TAX_TYPE_STR <> 'ПСН';
insert or ignore into COMPANY_TAXTYPES (ID, TAX_TYPE_STR) values (0, 'Не выбрана');
insert or ignore into COMPANY_TAXTYPES (ID, TAX_TYPE_STR) values (1, 'ОСНО');
insert or ignore into COMPANY_TAXTYPES (ID, TAX_TYPE_STR) values (2, 'УСН');
insert or ignore into COMPANY_TAXTYPES (ID, TAX_TYPE_STR) values (3, 'ЕНВД');
insert or ignore into COMPANY_TAXTYPES (ID, TAX_TYPE_STR) values (4, 'ПСН');
