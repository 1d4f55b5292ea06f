-- The structure of portal tables changed: ask the portal for every row again.
update RowVers set TABLE_ROWVER = 0;
