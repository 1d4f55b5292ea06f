insert or replace into SettingsExchangeServers (ID, ServerName) values (:ID, :ServerName);
