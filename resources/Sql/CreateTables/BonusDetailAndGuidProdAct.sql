-- which act settles which accumulated bonus
create table if not exists BonusDetailAndGuidProdAct (
  ID INTEGER PRIMARY KEY,
  IdBonusDetail INTEGER,
  GuidProdAct TEXT,
  GuidProdAction TEXT,
  IdCompany INTEGER
);
