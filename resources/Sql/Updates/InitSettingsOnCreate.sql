-- A new settings table gets its one row (the schema version is written after this script).
insert into Settings (ID, dbversion, UserCode, UserPassword, IDExchangeServer, IsUseProxyServer, ProxyServerName, ProxyPort,
                      ProxyUserName, ProxyPassword, ProxyType, ProxyAuthType, IsEdoEnabled, EdoAuthServer, EdoServer,
                      EdoAdminName, EdoUserName, EdoAdminPassword, EdoUserPassword)
select 0, 0, 0, '', 0, 0, '', 0, '', '', -1, 0, 0, '', '', '', '', '', ''
where not exists (select 1 from Settings);
