-- the settings row (schema version; the protected columns stay empty, their values live in the secret store)
create table if not exists Settings (
  ID INTEGER PRIMARY KEY,
  dbversion REAL DEFAULT 0,
  UserCode INTEGER DEFAULT 0,
  UserPassword TEXT,
  IDExchangeServer INTEGER DEFAULT 0,
  IsUseProxyServer INTEGER DEFAULT 0,
  ProxyServerName TEXT,
  ProxyPort INTEGER DEFAULT 0,
  ProxyUserName TEXT,
  ProxyPassword TEXT,
  ProxyType INTEGER DEFAULT -1,
  ProxyAuthType INTEGER DEFAULT 0,
  IsEdoEnabled INTEGER DEFAULT 0,
  EdoAuthServer TEXT,
  EdoServer TEXT,
  EdoAdminName TEXT,
  EdoUserName TEXT,
  EdoAdminPassword TEXT,
  EdoUserPassword TEXT
);
-- the portal addresses in order; the first one is in use
create table if not exists SettingsExchangeServers (
  ID INTEGER PRIMARY KEY,
  ServerName TEXT
);
