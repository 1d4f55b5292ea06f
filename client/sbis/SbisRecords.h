// The value records of the SBIS document service. Each record mirrors one
// JSON object of the service's JSON-RPC methods and each member bears the
// service's own (Russian) member name. Every text is narrow text in the ANSI
// code page; UTF-8 appears only where requests are written and answers are
// received. Records are plain values: every copy is deep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/SecureMemory.h"

// Direction codes.
constexpr int32_t kSbisDirectionOutgoing = 0;
constexpr int32_t kSbisDirectionIncoming = 1;
constexpr int32_t kSbisDirectionUnset = 2;
// Document kind codes: 0 to 15 name the service's document types.
constexpr int32_t kSbisKindShipmentOut = 14;
constexpr int32_t kSbisKindUnset = 16;

// The ANSI form of a UTF-8 string literal of the program (member names, the
// service's fixed values), made once per thread and code page. The literal's
// address is the key: pass literals only, never a temporary text.
const std::string& SbisText(const char* utf8);

// "Да" for true, "Нет" for false (ANSI).
std::string YesNoText(bool value);
// True exactly when the text equals "Да" (Latin letters compared without
// regard to case, as the C runtime's stricmp does in the "C" locale).
bool ParseYesNo(const std::string& text);
// 0 "Исходящий", 1 "Входящий", anything else "".
std::string DirectionText(int32_t code);
// Exact comparison: "Входящий" 1, "Исходящий" 0, anything else 2.
int32_t DirectionFromText(const std::string& text);
// The service's name of a kind code; "" for a code outside 0..15.
std::string DocumentKindName(int32_t code);
// The first code (ascending) whose name equals the text without regard to
// Latin letter case; 16 when none does.
int32_t DocumentKindFromName(const std::string& name);
// The leading decimal integer as atol reads it, held to 32 bits.
int32_t SbisTextToNumber(const std::string& text);

// Attachment types that the existence test counts (ANSI).
const std::string& SbisAnnulOfferType();     // "АннулПредлож"
const std::string& SbisClarifyNoticeType();  // "УведУточ"

// text + flag: the service's "Да"/"Нет" with the flag it gives.
struct CSbisYesNo {
    std::string Text;
    bool Flag = false;

    void Set(bool value);
    void SetText(const std::string& text);
    void Clear();
};

// text + number: the number is the text's leading integer.
struct CSbisTextNumber {
    std::string Text;
    int32_t Number = 0;

    void Set(int32_t value);
    void SetText(const std::string& text);
    void Clear();
};

// text + time: seconds since 1970 UTC parsed from the text; 0 when empty or
// unrecognised.
struct CSbisTextTime {
    std::string Text;
    int64_t Time = 0;

    // By the date parser.
    void SetDateText(const std::string& text);
    // By the date-and-time parser.
    void SetDateTimeText(const std::string& text);
    void Clear();
};

// text + direction.
struct CSbisTextDirection {
    std::string Text;
    int32_t Code = kSbisDirectionUnset;

    void Set(int32_t code);
    void SetText(const std::string& text);
    void Clear();
};

// text + kind.
struct CSbisTextKind {
    std::string Text;
    int32_t Code = kSbisKindUnset;

    void Set(int32_t code);
    void SetText(const std::string& text);
    void Clear();
};

// СвФЛ: a natural person or sole trader.
struct CSbisPersonInfo {
    std::string ИНН;
    std::string КПП;
    std::string Фамилия;
    std::string Имя;
    std::string Отчество;
    std::string Телефон;
    std::string Email;

    void Clear();
};

// СвЮЛ: a legal entity.
struct CSbisLegalEntityInfo {
    std::string ИНН;
    std::string КПП;
    std::string КодФилиала;
    std::string Название;

    void Clear();
};

// НашаОрганизация and Контрагент of documents and filters.
struct CSbisParticipant {
    enum ePart { PersonPart = 0, LegalEntityPart = 1 };

    CSbisPersonInfo СвФЛ;
    CSbisLegalEntityInfo СвЮЛ;
    // Written to the service as СвЮЛ when true, as СвФЛ when false.
    bool IsLegalEntity = false;

    // Convert to the ANSI code page and store in the named part.
    void SetInn(const std::wstring& text, ePart part);
    void SetKpp(const std::wstring& text, ePart part);
    // Person part only.
    void SetSurname(const std::wstring& text);
    void SetFirstName(const std::wstring& text);
    void SetPatronymic(const std::wstring& text);
    // Empties all eleven texts; IsLegalEntity stays.
    void Clear();
};

// Навигация: paging of document lists.
struct CSbisNavigation {
    CSbisYesNo ЕстьЕще;
    CSbisTextNumber РазмерСтраницы;
    CSbisTextNumber Страница;

    void SetDefaultPageSize();
    void SetPage(int32_t page);
    void Clear();
};

// Фильтр of the document-list method.
struct CSbisDocumentFilter {
    CSbisDocumentFilter();

    CSbisParticipant НашаОрганизация;
    CSbisParticipant Контрагент;
    CSbisNavigation Навигация;
    int32_t Направление = kSbisDirectionUnset;
    CSbisTextTime ДатаС;  // written only when its text is set
    int32_t Тип = kSbisKindUnset;
    std::string Маска;
    bool IncludeOurOrganization = false;
    bool IncludeCounterparty = false;

    void Reset();
    void SetMask(const std::wstring& text);
    void SetMaskText(const std::string& text);
};

// Ключ of a certificate.
struct CSbisCertificateKey {
    CSbisYesNo Активирован;
    std::string СпособАктивации;
    std::string Тип;

    void Clear();
};

// One certificate of the certificate-list method.
struct CSbisCertificate {
    std::string ДвоичныеДанные;
    CSbisTextTime ДействителенПо;
    CSbisTextTime ДействителенС;
    std::string Должность;
    std::string ИНН;
    std::string Издатель;
    CSbisYesNo Квалифицированный;
    std::string Название;
    esapi::SecureStringA Отпечаток;
    esapi::SecureStringA СерийныйНомер;
    std::string ФИО;
    CSbisCertificateKey Ключ;

    void Clear();
    std::string GetInn() const { return ИНН; }
    esapi::SecureStringA GetThumbprint() const { return Отпечаток; }
};

// Answer of the version-information method.
struct CSbisVersionInfo {
    std::string Версия;
    std::string ДатаВремяЗапроса;
};

// Состояние of a document.
struct CSbisDocumentState {
    CSbisTextNumber Код;
    std::string Название;
    std::string Описание;
    std::string Примечание;

    void Clear();
};

// Регламент of a document.
struct CSbisRegulation {
    std::string Идентификатор;
    std::string Название;
};

// Подразделение of a document.
struct CSbisDepartment {
    std::string Название;
    std::string Идентификатор;
};

// Ответственный of a document.
struct CSbisResponsible {
    std::string Фамилия;
    std::string Имя;
    std::string Отчество;
    std::string Идентификатор;
};

// Файл of an attachment or a signature; ДвоичныеДанные is Base64 text.
struct CSbisFile {
    std::string Имя;
    std::string Ссылка;
    std::string ДвоичныеДанные;
    std::string Хеш;
};

// One element of a document's Редакция list.
struct CSbisRevision {
    CSbisYesNo Актуален;
    CSbisTextTime ДатаВремя;
    std::string Идентификатор;
    std::string ПримечаниеИС;
};

// Редакция of an attachment.
struct CSbisAttachmentRevision {
    CSbisTextTime ДатаВремя;
    std::string Номер;
};

// One element of an attachment's Подпись list.
struct CSbisSignature {
    CSbisCertificate Сертификат;
    CSbisFile Файл;
};

// Вложение.
struct CSbisAttachment {
    std::string Название;
    std::string Идентификатор;
    CSbisTextTime Дата;  // date-and-time parser
    std::string Номер;
    std::string Сумма;
    std::string Направление;
    std::string Тип;
    std::string Подтип;
    std::string ВерсияФормата;
    CSbisYesNo Служебный;
    std::string СсылкаНаHTML;
    std::string СсылкаНаPDF;
    CSbisYesNo Удален;
    CSbisYesNo УдаленКонтрагентом;
    CSbisFile Файл;
    CSbisAttachmentRevision Редакция;
    std::vector<CSbisSignature> Подпись;

    std::string GetType() const { return Тип; }
};

// Действие of a stage.
struct CSbisAction {
    std::string Комментарий;
    std::string Название;
    CSbisYesNo ТребуетКомментария;
    CSbisYesNo ТребуетПодписания;
    CSbisYesNo ТребуетРасшифровки;
    CSbisTextDirection Направление;
    std::vector<CSbisCertificate> Сертификат;

    void SetRequiresComment(bool value) { ТребуетКомментария.Set(value); }
    void SetRequiresSigning(bool value) { ТребуетПодписания.Set(value); }
    void SetRequiresDecryption(bool value) { ТребуетРасшифровки.Set(value); }
    void SetOutgoing() { Направление.Set(kSbisDirectionOutgoing); }
    // Texts empty, flags false, direction unset; the certificates stay.
    void Clear();
};

// Этап of a document.
struct CSbisStage {
    std::string Идентификатор;
    std::string Название;
    CSbisYesNo Служебный;
    std::vector<CSbisAction> Действие;

    void Clear();
};

// Документ.
struct CSbisDocument {
    CSbisDocument();

    std::string Идентификатор;
    CSbisTextTime Дата;  // date-and-time parser
    std::string Номер;
    std::string Сумма;
    std::string Название;
    std::string Примечание;
    CSbisTextTime ДатаВремяСоздания;  // date parser
    CSbisYesNo Удален;
    CSbisTextKind Тип;
    CSbisTextDirection Направление;
    std::string СсылкаДляНашаОрганизация;
    std::string СсылкаДляКонтрагент;
    std::string СсылкаНаАрхив;
    CSbisDocumentState Состояние;
    CSbisRegulation Регламент;
    std::vector<CSbisAttachment> Вложение;
    std::vector<CSbisRevision> Редакция;
    CSbisParticipant НашаОрганизация;
    CSbisParticipant Контрагент;
    CSbisDepartment Подразделение;
    CSbisResponsible Ответственный;
    std::vector<CSbisStage> Этап;

    // Back to the defaults; the participants' IsLegalEntity stay.
    void Clear();
    void SetDate(const std::string& text);
    // The UTC date of the time as "%d.%m.%Y".
    void SetDateFromTime(int64_t time);
    void SetNumber(const std::string& text) { Номер = text; }
    void SetOurOrganization(const CSbisParticipant& participant) { НашаОрганизация = participant; }
    void SetCounterparty(const CSbisParticipant& participant) { Контрагент = participant; }
    void SetOutgoing() { Направление.Set(kSbisDirectionOutgoing); }
    void SetKindShipmentOut() { Тип.Set(kSbisKindShipmentOut); }
    // Appends an attachment holding the file's bytes as Base64 under a fresh
    // identifier.
    void AddAttachment(const std::string& fileName, const void* bytes, size_t count);
};

// The last error of a call.
struct CSbisError {
    struct Data {
        std::string classid;
        int32_t error_code = 0;
    };

    CSbisError();

    int32_t code = 0;
    std::string message;
    std::string details;
    std::string type;
    Data data;

    // code, message, details and type.
    void Clear();
    // classid and error_code.
    void ClearData();
    std::wstring GetMessage() const;
    std::wstring GetDetails() const;
    std::wstring GetType() const;
};

// Picks the signing certificate: the first of the list that is qualified,
// has a thumbprint, is valid after now and has an activated key, and whose
// ИНН equals inn (any ИНН when inn is empty). The output is cleared first
// and stays cleared when none fits.
bool SelectSigningCertificate(const std::vector<CSbisCertificate>& list, CSbisCertificate& certificate,
                              const std::string& inn);
// The same against a given current time (seconds since 1970 UTC).
bool SelectSigningCertificate(const std::vector<CSbisCertificate>& list, CSbisCertificate& certificate,
                              const std::string& inn, int64_t now);
