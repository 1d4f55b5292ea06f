insert or replace into Settings (ID, dbversion, UserCode, UserPassword, IDExchangeServer, IsUseProxyServer, ProxyServerName,
                                 ProxyPort, ProxyUserName, ProxyPassword, ProxyType, ProxyAuthType, IsEdoEnabled, EdoAuthServer,
                                 EdoServer, EdoAdminName, EdoUserName, EdoAdminPassword, EdoUserPassword)
values ((select ifnull(min(ID), 0) from Settings), :dbversion, :UserCode, :UserPassword, :IDExchangeServer, :IsUseProxyServer,
        :ProxyServerName, :ProxyPort, :ProxyUserName, :ProxyPassword, :ProxyType, :ProxyAuthType, :IsEdoEnabled, :EdoAuthServer,
        :EdoServer, :EdoAdminName, :EdoUserName, :EdoAdminPassword, :EdoUserPassword);
