#include "rest/KVPortalLinks.h"

#include "KVSettings.h"

IKVNetClientLink* g_pNetClient = nullptr;

int32_t CKVPortalSettingsOf::GetUserCode() const { return m_Settings->GetUserCode(); }
esapi::SecureStringW CKVPortalSettingsOf::GetUserPassword() const { return m_Settings->GetUserPassword(); }
bool CKVPortalSettingsOf::GetUseProxyServer() const { return m_Settings->GetUseProxyServer(); }
esapi::SecureStringW CKVPortalSettingsOf::GetProxyServerName() const { return m_Settings->GetProxyServerName(); }
int32_t CKVPortalSettingsOf::GetProxyPort() const { return m_Settings->GetProxyPort(); }
esapi::SecureStringW CKVPortalSettingsOf::GetProxyUserName() const { return m_Settings->GetProxyUserName(); }
esapi::SecureStringW CKVPortalSettingsOf::GetProxyPassword() const { return m_Settings->GetProxyPassword(); }
int32_t CKVPortalSettingsOf::GetProxyType() const { return m_Settings->GetProxyType(); }
int32_t CKVPortalSettingsOf::GetProxyAuthType() const { return m_Settings->GetProxyAuthType(); }
bool CKVPortalSettingsOf::GetNetClientActive() const { return m_Settings->NetClient.isActiv; }
bool CKVPortalSettingsOf::GetPasswordChangeUnresolved() const { return m_Settings->GetPasswordChangeUnresolved(); }
bool CKVPortalSettingsOf::SetPasswordChangeUnresolved(bool unresolved)
{
    return m_Settings->SetPasswordChangeUnresolved(unresolved);
}
