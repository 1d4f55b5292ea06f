#include "Dialogs/acts/ActSigning.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "Dialogs/model/KVCompanyList.h"
#include "KVSettings.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "platform/Guid.h"
#include "rest/KVRefreshRetries.h"
#include "sbis/SbisService.h"
#include "shared/FilePathSplitter.h"
#include "shared/ResString.h"
#include "shared/TextConv.h"

namespace {

const wchar_t* const kRefreshAdvice = L"Обновите данные и попробуйте еще раз или обратитесь к специалистам ";

CSbisParticipant OurOrganization(const CKVCompanyItem& company)
{
    CSbisParticipant ours;
    ours.IsLegalEntity = company.IsEntity;
    if (company.IsEntity) {
        ours.SetInn(company.Tin, CSbisParticipant::LegalEntityPart);
        ours.SetKpp(company.Trrc, CSbisParticipant::LegalEntityPart);
    } else {
        ours.SetInn(company.Tin, CSbisParticipant::PersonPart);
        ours.SetSurname(company.IndividualSurname);
        ours.SetFirstName(company.IndividualName);
        ours.SetPatronymic(company.IndividualPatronymic);
    }
    return ours;
}

CSbisParticipant Recipient()
{
    CSbisParticipant recipient;
    recipient.IsLegalEntity = true;
    recipient.SetInn(LoadResString(289), CSbisParticipant::LegalEntityPart);
    recipient.SetKpp(LoadResString(239), CSbisParticipant::LegalEntityPart);
    return recipient;
}

// The company checks; empty when the company may sign.
std::wstring CheckCompany(const CKVCompanyItem& company, bool hasInvoiceXml)
{
    if (company.Tin.empty())
        return L"Не заполнен ИНН.";
    if (company.IsEntity && company.CompanyList_Name.empty())
        return L"Не заполнено название контрагента";
    if (!company.IsEntity && (company.IndividualName.empty() || company.IndividualPatronymic.empty() ||
                              company.IndividualSurname.empty()))
        return L"Для индивидуального предпринимателя не заполнены имя, отчество или фамилия";
    if (!company.IsSigned)
        return L"Договор не заключен.";
    if (company.IdTaxSystem == 0)
        return L"Не заполнена система налогообложения.";
    if (company.IdTaxSystem == 1 && !hasInvoiceXml)
        return L"Для счета - фактуры не заполнено представление в формате ФНС.";
    return {};
}

std::wstring CheckRecipientAndSettings(const CKVSettings& settings)
{
    if (LoadResString(289).empty() || !HasResString(289))
        return L"Не заполнен ИНН получателя данных";
    if (LoadResString(239).empty() || !HasResString(239))
        return L"Не заполнен КПП получателя данных";
    if (settings.GetEdoSetting1() == 0)
        return L"Не указано имя администратора для СБИС.";
    if (settings.GetEdoSetting2() == 0)
        return L"Не указано имя пользователя для СБИС.";
    if (settings.GetEdoAdminPasswordLength() == 0)
        return L"Не указан пароль администратора для СБИС.";
    if (settings.GetEdoUserPasswordLength() == 0)
        return L"Не указан пароль пользователя для СБИС.";
    return {};
}

constexpr const char kActFileName[] = "DP_IAKTPRM.xml";
constexpr const char kInvoiceFileName[] = "ON_SFACT.xml";

// The act's document as it is to be on the service, with a new identifier.
CSbisDocument ActDocument(const CKVActRecord& act, const CKVCompanyItem& company, const std::vector<uint8_t>& actXml,
                          const std::vector<uint8_t>& invoiceXml)
{
    CSbisDocument document;
    document.AddAttachment(kActFileName, actXml.data(), actXml.size());
    if (!invoiceXml.empty())
        document.AddAttachment(kInvoiceFileName, invoiceXml.data(), invoiceXml.size());
    document.SetDateFromTime(act.DocDate);
    document.SetOutgoing();
    document.SetKindShipmentOut();
    document.SetOurOrganization(OurOrganization(company));
    document.SetCounterparty(Recipient());
    document.SetNumber(WideToAnsi(act.DocNum));
    document.Идентификатор = GuidToAnsiString(kv::platform::NewGuid());
    return document;
}

// What a draft of the act left by an earlier attempt is good for.
enum class DraftUse {
    AsItIs,      // it holds the files wanted, byte for byte: it is sent
    WriteAgain,  // each file it holds is one wanted: written again, each file in the place of its namesake
    PassOver,    // it holds another file, which no call of the service takes away: a new document is written
};

// The draft's live attachment named as the wanted one; null when there is
// none.
const CSbisAttachment* DraftNamesake(const CSbisDocument& draft, const CSbisAttachment& wanted)
{
    for (const CSbisAttachment& held : draft.Вложение)
        if (!held.Удален.Flag && held.Файл.Имя == wanted.Файл.Имя)
            return &held;
    return nullptr;
}

DraftUse UseOfDraft(const CSbisDocument& draft, const CSbisDocument& wanted)
{
    size_t live = 0;
    for (const CSbisAttachment& held : draft.Вложение) {
        if (held.Удален.Flag)
            continue;
        ++live;
        size_t namesakes = 0;
        for (const CSbisAttachment& other : draft.Вложение)
            namesakes += !other.Удален.Flag && other.Файл.Имя == held.Файл.Имя;
        const bool wantedName = std::any_of(wanted.Вложение.begin(), wanted.Вложение.end(),
                                            [&](const CSbisAttachment& a) { return a.Файл.Имя == held.Файл.Имя; });
        if (!wantedName || namesakes > 1 || held.Идентификатор.empty())
            return DraftUse::PassOver;
    }
    // The service need not give the bytes back: then they are written again.
    const bool same = live == wanted.Вложение.size() &&
                      std::all_of(wanted.Вложение.begin(), wanted.Вложение.end(), [&](const CSbisAttachment& a) {
                          const CSbisAttachment* held = DraftNamesake(draft, a);
                          return held && !held->Файл.ДвоичныеДанные.empty() &&
                                 held->Файл.ДвоичныеДанные == a.Файл.ДвоичныеДанные;
                      });
    return same ? DraftUse::AsItIs : DraftUse::WriteAgain;
}

// The wanted document takes the draft's place: its identifier, and for each
// file the identifier of the draft's file of that name.
void TakeDraftIds(const CSbisDocument& draft, CSbisDocument& wanted)
{
    wanted.Идентификатор = draft.Идентификатор;
    for (CSbisAttachment& attachment : wanted.Вложение)
        if (const CSbisAttachment* held = DraftNamesake(draft, attachment))
            attachment.Идентификатор = held->Идентификатор;
}

// The sessions, the duplicate test, the sending and the signing, with an EDI
// client made for them.
CKVActSignOutcome SendAndSign(const CKVActRecord& act, const CKVCompanyItem& company,
                              const std::vector<uint8_t>& actXml, const std::vector<uint8_t>& invoiceXml,
                              const CKVActSignContext& context, int64_t now)
{
    CKVActSignOutcome outcome;
    CSbisService service(*context.settings, *context.store, context.timeOutSeconds);
    if (context.prepareService)
        context.prepareService(service);
    service.m_cURL.m_Abort = context.stop;
    service.LoadProxySettings();
    service.LoadServerUrls();
    if (service.CheckSession(CSbisService::Administrator) != 0) {
        outcome.message = FormatEdiError(L"Ошибка при проверке данных администратора", service);
        return outcome;
    }
    if (service.CheckSession(CSbisService::User) != 0) {
        outcome.message = FormatEdiError(L"Ошибка при проверке данных пользователя", service);
        return outcome;
    }

    const std::string number = WideToAnsi(act.DocNum);
    CSbisDocumentFilter filter;
    filter.НашаОрганизация = OurOrganization(company);
    filter.Контрагент = Recipient();
    filter.IncludeOurOrganization = true;
    filter.IncludeCounterparty = true;
    filter.SetMaskText(number);
    std::vector<std::string> draftIds;
    const bool exists = service.DocumentExists(filter, number, &draftIds);
    if (service.IsError()) {
        outcome.message = FormatEdiError(L"Ошибка при проверке существования документа.", service);
        return outcome;
    }
    if (exists) {
        outcome.message = L"Документ № " + act.DocNum +
                          L" уже существует на сервере СБИС.\n Дождитесь подтвержения подписания со стороны " +
                          LoadResString(267);
        return outcome;
    }

    std::vector<CSbisCertificate> certificates;
    const std::string innText = WideToAnsi(company.Tin);
    service.GetCertificates(esapi::SecureStringA(innText.begin(), innText.end()), true, certificates);
    const CSbisParticipant ours = OurOrganization(company);
    const std::string ourInn = ours.IsLegalEntity ? ours.СвЮЛ.ИНН : ours.СвФЛ.ИНН;
    CSbisCertificate certificate;
    if (!SelectSigningCertificate(certificates, certificate, ourInn)) {
        outcome.message = L"Не найден сертификат удовлетворяющий условиям";
        return outcome;
    }

    // The document is built from the act's XML as it is now; a draft that
    // an earlier attempt wrote and failed to send is sent only when it
    // holds the same, and otherwise written again with it. Every draft of
    // the number is looked at: one that holds the same is sent, else the
    // last listed that can be written again is, so that one act leaves at
    // most one draft of ours besides those passed over.
    CSbisDocument document = ActDocument(act, company, actXml, invoiceXml);
    bool write = true;
    std::optional<CSbisDocument> rewrite;
    for (const std::string& draftId : draftIds) {
        CSbisDocument draft;
        if (!service.ReadDocument(draftId, draft)) {
            outcome.message = FormatEdiError(L"Ошибка при проверке существования документа.", service);
            return outcome;
        }
        const DraftUse use = UseOfDraft(draft, document);
        if (use == DraftUse::AsItIs) {
            document = std::move(draft);
            write = false;
            rewrite.reset();
            break;
        }
        if (use == DraftUse::WriteAgain)
            rewrite = std::move(draft);
    }
    if (rewrite)
        TakeDraftIds(*rewrite, document);
    if (write && !service.WriteDocument(document)) {
        outcome.message = FormatEdiError(L"Ошибка при сохранении документа", service);
        return outcome;
    }

    CSbisDocument sending;
    sending.Идентификатор = document.Идентификатор;
    sending.Состояние = document.Состояние;
    sending.SetDate(document.Дата.Text);
    sending.SetOurOrganization(document.НашаОрганизация);
    sending.SetCounterparty(document.Контрагент);
    CSbisStage stage;
    stage.Название = SbisText("Отправка");
    CSbisAction send;
    send.Название = SbisText("Отправить");
    send.SetRequiresSigning(true);
    send.SetRequiresDecryption(false);
    send.SetRequiresComment(false);
    send.SetOutgoing();
    send.Сертификат.push_back(certificate);
    stage.Действие.push_back(send);
    sending.Этап.push_back(stage);

    CSbisDocument prepare = sending;
    if (!service.PrepareAction(prepare)) {
        outcome.message = FormatEdiError(L"Ошибка при подготовке документа к подписанию", service);
        return outcome;
    }
    // The action signs and sends the act: once it is asked for, its answer
    // is waited for even when the program ends, so that what the service did
    // is recorded here. Before it, a stop leaves a prepared draft, which the
    // next attempt sends.
    if (context.stop && context.stop->load()) {
        CLogger::Info("The act's signing stopped before the document was sent: the window closes");
        return outcome;
    }
    service.m_cURL.m_Abort = nullptr;
    CSbisDocument execute = sending;
    if (!service.ExecuteAction(execute)) {
        outcome.message = FormatEdiError(L"Ошибка при подписании документа", service);
        return outcome;
    }
    outcome.success = true;
    outcome.message = L"Документ успешно подписан. Дождитесь факта подтверждения подписания.";
    SetActSignDate(act, now, context.db, context.resources);
    return outcome;
}

}  // namespace

std::wstring FormatEdiError(const std::wstring& text, const CSbisService& service)
{
    const CSbisError error = service.GetError();
    return text + L"\n" + error.GetMessage() + L"\n" + error.GetDetails() + L"\n" + error.GetType();
}

CKVActSignOutcome SignAct(const CKVActRecord* act, const CKVActSignContext& context, int64_t now)
{
    CKVActSignOutcome outcome;
    if (!context.settings || !context.settings->GetEdoEnabled()) {
        outcome.message = L"ЭДО не активировано";
        return outcome;
    }
    if (!act) {
        outcome.message = L"Ошибка при получении данных Акта.";
        return outcome;
    }
    if (act->Gid.empty()) {
        outcome.message = L"Не верный номер Акта.";
        return outcome;
    }
    std::vector<uint8_t> actXml;
    std::vector<uint8_t> invoiceXml;
    if (!ReadActDocument(kActXmlTable, act->Gid, actXml, context.db)) {
        if (ActDocumentsAwaited(act->Gid, context.db))
            outcome.message = L"Документы акта ещё не получены с портала. Они загрузятся сами при одном из следующих "
                              L"обменов данными, после чего акт можно будет подписать.";
        else
            outcome.message = std::wstring(L"Для акта не заполнено представление в формате ФНС. \n") +
                              kRefreshAdvice + LoadResString(267);
        return outcome;
    }
    ReadActDocument(kInvoiceXmlTable, act->Gid, invoiceXml, context.db);
    if (act->Signed != 0) {
        outcome.message = L"Акт уже подписан";
        return outcome;
    }
    if (act->IdState == 2) {
        outcome.message = L"Акт уже оплачен";
        return outcome;
    }
    CKVCompanyList companies(context.db, context.resources, context.tables);
    companies.Load();
    const CKVCompanyItem* company = companies.FindById(act->IdCompany);
    if (!company) {
        outcome.message = std::wstring(L"Данные о компнаии не найдены. \n") + kRefreshAdvice + LoadResString(267);
        return outcome;
    }
    outcome.message = CheckCompany(*company, !invoiceXml.empty());
    if (outcome.message.empty())
        outcome.message = CheckRecipientAndSettings(*context.settings);
    if (!outcome.message.empty())
        return outcome;
    return SendAndSign(*act, *company, actXml, invoiceXml, context, now);
}
