-- The banners were (re)created empty: ask the portal for all of them again.
update RowVers set TABLE_ROWVER = 0 where TABLENAME = 'banner';
