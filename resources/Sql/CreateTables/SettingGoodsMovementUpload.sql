create table if not exists SettingGoodsMovementUpload (
  ID INTEGER PRIMARY KEY,
  IdScheme INTEGER DEFAULT -1,
  Type INTEGER,
  FileName TEXT
);
