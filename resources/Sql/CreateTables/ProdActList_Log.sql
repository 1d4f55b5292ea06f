-- new or changed acts; isShow 1 until the user has been told
create table if not exists ProdActList_Log (
  ID INTEGER PRIMARY KEY,
  GuidProdAct TEXT,
  IDSTATE INTEGER DEFAULT 0,
  DateChange INTEGER DEFAULT 0,
  isShow INTEGER DEFAULT 0
);
