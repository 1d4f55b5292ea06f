-- the secret store's blob, one row with ID 0
create table if not exists CryptoStorage (
  ID INTEGER PRIMARY KEY,
  Data BLOB
);
