/*
 * Relays portal signals to a window, claims the portal run and builds map addresses for the
 * counterparty windows. Post takes the window under m_lock and queues the started or finished
 * callback to that window's thread. Detach clears the window under the same lock, so a Post that
 * comes later finds null and queues nothing.
 */
#include "Dialogs/CompanyDlgSupport.h"

#include <QDialog>
#include <QUrl>

#include "platform/MessageBox.h"
#include "platform/qt/ThreadPost.h"
#include "rest/KVWebService.h"
#include "shared/TextConv.h"

bool CKVCompanyServices::NetClientMode() const
{
    return web && web->IsNetClientMode();
}

int CKVCompanyServices::Run(QDialog& dialog) const
{
    return runDialog ? runDialog(dialog) : dialog.exec();
}

CKVPortalSignalLink::CKVPortalSignalLink(QObject* window, std::function<void()> started, std::function<void()> finished)
    : m_window(window), m_started(std::move(started)), m_finished(std::move(finished))
{
}

void CKVPortalSignalLink::Connect(CKVWebService* web, bool withError)
{
    if (!web)
        return;
    web->SigUpdateStarted.connect(this, &CKVPortalSignalLink::Started);
    web->SigLogInStarted.connect(this, &CKVPortalSignalLink::Started);
    web->SigUpdateFinished.connect(this, &CKVPortalSignalLink::Finished);
    web->SigLoggedOut.connect(this, &CKVPortalSignalLink::Finished);
    if (withError)
        web->SigError.connect(this, &CKVPortalSignalLink::Error);
}

void CKVPortalSignalLink::Disconnect()
{
    disconnect_all();
}

void CKVPortalSignalLink::Detach()
{
    {
        // The inner block frees the lock before disconnect_all, so a Post waiting on it can go on,
        // see null and return.
        std::lock_guard<std::mutex> lock(m_lock);
        m_window = nullptr;
    }
    disconnect_all();
}

void CKVPortalSignalLink::Post(bool started)
{
    std::lock_guard<std::mutex> lock(m_lock);
    QObject* window = m_window.data();
    if (!window)
        return;
    kv::platform::PostToThreadOf(window, [this, started, guard = QPointer<QObject>(window)] {
        // Checked again on the window's thread, since the window can be destroyed between queuing
        // and running.
        if (!guard)
            return;
        if (started && m_started)
            m_started();
        else if (!started && m_finished)
            m_finished();
    });
}

bool TakeCompanyTicket(CPortalRunTicket& ticket, const std::wstring& what, const std::wstring& caption,
                       QWidget* parent)
{
    // Assigning replaces whatever ticket the caller passed in; on a refusal the caller is left
    // with one whose Taken() is false.
    ticket = CPortalRunTicket(what);
    if (ticket.Taken())
        return true;
    kv::platform::ShowMessage(L"Обмен с порталом уже выполняется (" + CPortalRunGuard::Instance().Holder() +
                                  L"). Дождитесь его окончания.",
                              caption, kv::platform::eMessageIcon::Warning, parent);
    return false;
}

std::wstring MakeMapUrl(const std::string& urlTemplate, const std::wstring& address)
{
    // Without this an empty address would still yield an encoded pair of braces.
    if (address.empty())
        return {};
    const QByteArray encoded =
        QUrl::toPercentEncoding(QStringLiteral("{") + QString::fromStdWString(address) + QStringLiteral("}"));
    std::string url = urlTemplate;
    const std::string mark = "{address}";
    // Only the first mark is replaced: for the address "A 1", "?text={address}" becomes
    // "?text=%7BA%201%7D". A template without the mark gets the encoded text appended.
    const size_t at = url.find(mark);
    if (at == std::string::npos)
        url += encoded.toStdString();
    else
        url.replace(at, mark.size(), encoded.toStdString());
    return Utf8ToWide(url);
}
