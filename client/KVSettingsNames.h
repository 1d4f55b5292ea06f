// The names of the settings kept in the secret store. Each name is carried
// masked (a mask byte, then the name's bytes XORed with it) and unmasked only
// when an entry is looked up. One name per setting, used by its getter,
// setter, length and checksum alike.
#pragma once

#include "platform/SecureMemory.h"

enum class eSecretSetting {
    UserCode,
    UserPassword,
    UseProxyServer,
    ProxyServerName,
    ProxyPort,
    ProxyUserName,
    ProxyPassword,
    ProxyType,
    ProxyAuthType,
    EdoEnabled,
    EdoAuthServer,
    EdoServer,
    EdoAdminName,
    EdoUserName,
    EdoAdminPassword,
    EdoUserPassword,
    LanSecret,
    Count
};

// The entry name of a protected setting.
esapi::SecureStringA SecretSettingName(eSecretSetting setting);
