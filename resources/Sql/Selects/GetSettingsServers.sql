select ID, ServerName from SettingsExchangeServers order by ID;
