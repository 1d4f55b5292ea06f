-- new or changed act details; isShow 1 until the user has been told
create table if not exists GuidProdAct_Log (
  ID INTEGER PRIMARY KEY,
  GuidProdAct TEXT,
  DateChange INTEGER DEFAULT 0,
  isShow INTEGER DEFAULT 0
);
