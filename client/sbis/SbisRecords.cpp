/*
 * Fills and empties the records that mirror the service's JSON objects and picks a signing
 * certificate from a list of them. The paired kinds hold the service's text beside a decoded
 * value: Set works from value to text and SetText from text to value, so both halves should change
 * through these calls, the more so as requests are written from the text. Fixed Russian words come
 * from SbisText, which converts the UTF-8 literals to the ANSI code page before they are stored or
 * compared.
 */
#include "sbis/SbisRecords.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <map>
#include <mutex>

#include "parser/ParserTypes.h"
#include "platform/Guid.h"
#include "shared/Base64.h"
#include "shared/DateTime.h"
#include "shared/FilePathSplitter.h"
#include "shared/TextConv.h"

namespace {

// The service's document-type names by code.
const char* const kDocumentKindNames[] = {
    "НакладнаяВх", "АктСверИсх", "АктСверВх", "ДоговорИсх", "ДоговорВх",  "ФактураИсх", "ФактураВх",  "АктВрВх",
    "КоррИсх",     "КоррВх",     "СчетИсх",   "СчетВх",     "ЗаказИсх",   "ЗаказВх",    "ДокОтгрИсх", "ДокОтгрВх",
};
// The codes index this table, so it needs one name for each code below kSbisKindUnset; code 14 is
// ДокОтгрИсх, for example.
static_assert(std::size(kDocumentKindNames) == static_cast<size_t>(kSbisKindUnset));

}  // namespace

const std::string& SbisText(const char* utf8)
{
    // Keyed by the literal's address and the code page in force; the map is
    // per thread, so no lock is needed and references stay valid.
    thread_local std::map<std::pair<const char*, unsigned>, std::string> cache;
    // With the code page in the key, a change of code page leads to a new conversion instead of
    // text in the former page.
    const auto key = std::make_pair(utf8, GetAnsiCodePage());
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, Utf8ToAnsi(utf8)).first;
    return it->second;
}

std::string YesNoText(bool value)
{
    return value ? SbisText("Да") : SbisText("Нет");
}

bool ParseYesNo(const std::string& text)
{
    return EqualLatinNoCase(text, SbisText("Да"));
}

std::string DirectionText(int32_t code)
{
    if (code == kSbisDirectionOutgoing)
        return SbisText("Исходящий");
    if (code == kSbisDirectionIncoming)
        return SbisText("Входящий");
    return {};
}

int32_t DirectionFromText(const std::string& text)
{
    if (text == SbisText("Входящий"))
        return kSbisDirectionIncoming;
    if (text == SbisText("Исходящий"))
        return kSbisDirectionOutgoing;
    return kSbisDirectionUnset;
}

std::string DocumentKindName(int32_t code)
{
    if (code < 0 || code >= kSbisKindUnset)
        return {};
    return SbisText(kDocumentKindNames[code]);
}

int32_t DocumentKindFromName(const std::string& name)
{
    for (int32_t code = 0; code < kSbisKindUnset; ++code)
        if (EqualLatinNoCase(name, SbisText(kDocumentKindNames[code])))
            return code;
    return kSbisKindUnset;
}

int32_t SbisTextToNumber(const std::string& text)
{
    // Reads white space, a sign, then digits up to the first other character: " -12 kg" gives -12,
    // and text with no digits gives 0.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Held at 2147483648, one above INT32_MAX, so that "-2147483648" still comes out exact
        // after the sign is applied, while the positive form ends as 2147483647. The held value
        // times ten also stays far within 64 bits.
        if (value > static_cast<int64_t>(INT32_MAX) + 1)
            value = static_cast<int64_t>(INT32_MAX) + 1;  // held; more digits change nothing
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

const std::string& SbisAnnulOfferType()
{
    return SbisText("АннулПредлож");
}

const std::string& SbisClarifyNoticeType()
{
    return SbisText("УведУточ");
}

// --- member kinds -------------------------------------------------------------

void CSbisYesNo::Set(bool value)
{
    // False is written as "Нет", whereas Clear leaves no text at all; both give a false flag.
    Text = YesNoText(value);
    Flag = value;
}

void CSbisYesNo::SetText(const std::string& text)
{
    // The text is kept as received; whatever is not "Да", an empty text included, gives false.
    Text = text;
    Flag = ParseYesNo(text);
}

void CSbisYesNo::Clear()
{
    Text.clear();
    Flag = false;
}

void CSbisTextNumber::Set(int32_t value)
{
    Number = value;
    Text = std::to_string(value);
}

void CSbisTextNumber::SetText(const std::string& text)
{
    Text = text;
    Number = SbisTextToNumber(text);
}

void CSbisTextNumber::Clear()
{
    Text.clear();
    Number = 0;
}

void CSbisTextTime::SetDateText(const std::string& text)
{
    Text = text;
    // An empty text skips the parser and gives 0, the same value Clear leaves.
    Time = text.empty() ? 0 : ParseDateString(text);
}

void CSbisTextTime::SetDateTimeText(const std::string& text)
{
    Text = text;
    Time = text.empty() ? 0 : ParseDateTimeString(text);
}

void CSbisTextTime::Clear()
{
    Text.clear();
    Time = 0;
}

void CSbisTextDirection::Set(int32_t code)
{
    // A code other than 0 or 1 is stored as given but has an empty text.
    Code = code;
    Text = DirectionText(code);
}

void CSbisTextDirection::SetText(const std::string& text)
{
    // An unknown word is kept as text beside the unset code, so what the service sent is not lost.
    Text = text;
    Code = DirectionFromText(text);
}

void CSbisTextDirection::Clear()
{
    Text.clear();
    Code = kSbisDirectionUnset;
}

void CSbisTextKind::Set(int32_t code)
{
    // Outside 0 to 15 the code is kept and the text becomes empty, which WriteDocumentHead then
    // leaves out of the request.
    Code = code;
    Text = DocumentKindName(code);
}

void CSbisTextKind::SetText(const std::string& text)
{
    Text = text;
    Code = DocumentKindFromName(text);
}

void CSbisTextKind::Clear()
{
    Text.clear();
    Code = kSbisKindUnset;
}

// --- records ------------------------------------------------------------------

void CSbisPersonInfo::Clear()
{
    *this = CSbisPersonInfo();
}

void CSbisLegalEntityInfo::Clear()
{
    *this = CSbisLegalEntityInfo();
}

// Leaves IsLegalEntity alone: a request carries only the part that flag names, so set it to match
// the part filled here.
void CSbisParticipant::SetInn(const std::wstring& text, ePart part)
{
    (part == LegalEntityPart ? СвЮЛ.ИНН : СвФЛ.ИНН) = WideToAnsi(text);
}

void CSbisParticipant::SetKpp(const std::wstring& text, ePart part)
{
    (part == LegalEntityPart ? СвЮЛ.КПП : СвФЛ.КПП) = WideToAnsi(text);
}

void CSbisParticipant::SetSurname(const std::wstring& text)
{
    СвФЛ.Фамилия = WideToAnsi(text);
}

void CSbisParticipant::SetFirstName(const std::wstring& text)
{
    СвФЛ.Имя = WideToAnsi(text);
}

void CSbisParticipant::SetPatronymic(const std::wstring& text)
{
    СвФЛ.Отчество = WideToAnsi(text);
}

void CSbisParticipant::Clear()
{
    СвФЛ.Clear();
    СвЮЛ.Clear();
}

void CSbisNavigation::SetDefaultPageSize()
{
    // Goes through Set so that the text "10" is there too; WriteNavigation sends the text.
    РазмерСтраницы.Set(10);
}

void CSbisNavigation::SetPage(int32_t page)
{
    Страница.Set(page);
}

void CSbisNavigation::Clear()
{
    ЕстьЕще.Clear();
    РазмерСтраницы.Clear();
    Страница.Clear();
}

CSbisDocumentFilter::CSbisDocumentFilter()
{
    Reset();
}

// Both participants keep their IsLegalEntity, since CSbisParticipant::Clear does not touch it.
void CSbisDocumentFilter::Reset()
{
    НашаОрганизация.Clear();
    Контрагент.Clear();
    Навигация.Clear();
    Направление = kSbisDirectionUnset;
    ДатаС.Clear();
    Тип = kSbisKindUnset;
    Маска.clear();
    IncludeOurOrganization = false;
    IncludeCounterparty = false;
}

void CSbisDocumentFilter::SetMask(const std::wstring& text)
{
    Маска = WideToAnsi(text);
}

void CSbisDocumentFilter::SetMaskText(const std::string& text)
{
    Маска = text;
}

void CSbisCertificateKey::Clear()
{
    Активирован.Clear();
    СпособАктивации.clear();
    Тип.clear();
}

void CSbisCertificate::Clear()
{
    ДвоичныеДанные.clear();
    ДействителенПо.Clear();
    ДействителенС.Clear();
    Должность.clear();
    ИНН.clear();
    Издатель.clear();
    Квалифицированный.Clear();
    Название.clear();
    Отпечаток.Wipe();
    СерийныйНомер.Wipe();
    ФИО.clear();
    Ключ.Clear();
}

void CSbisDocumentState::Clear()
{
    Код.Clear();
    Название.clear();
    Описание.clear();
    Примечание.clear();
}

void CSbisAction::Clear()
{
    Комментарий.clear();
    Название.clear();
    ТребуетКомментария.Clear();
    ТребуетПодписания.Clear();
    ТребуетРасшифровки.Clear();
    Направление.Clear();
}

void CSbisStage::Clear()
{
    Идентификатор.clear();
    Название.clear();
    Служебный.Clear();
    Действие.clear();
}

CSbisDocument::CSbisDocument()
{
    Clear();
}

void CSbisDocument::Clear()
{
    Идентификатор.clear();
    Дата.Clear();
    Номер.clear();
    Сумма.clear();
    Название.clear();
    Примечание.clear();
    ДатаВремяСоздания.Clear();
    Удален.Clear();
    Тип.Clear();
    Направление.Clear();
    СсылкаДляНашаОрганизация.clear();
    СсылкаДляКонтрагент.clear();
    СсылкаНаАрхив.clear();
    Состояние.Clear();
    // CSbisRegulation, like the department and the responsible person below, has no Clear, so a
    // fresh value replaces it.
    Регламент = CSbisRegulation();
    Вложение.clear();
    Редакция.clear();
    НашаОрганизация.Clear();
    Контрагент.Clear();
    Подразделение = CSbisDepartment();
    Ответственный = CSbisResponsible();
    Этап.clear();
}

void CSbisDocument::SetDate(const std::string& text)
{
    Дата.SetDateTimeText(text);
}

void CSbisDocument::SetDateFromTime(int64_t time)
{
    // Time keeps the full seconds while the text holds only the day: 90000 stays 90000 and reads
    // "02.01.1970".
    Дата.Time = time;
    Дата.Text = FormatTimeA(&time, L"%d.%m.%Y", false);
}

void CSbisDocument::AddAttachment(const std::string& fileName, const void* bytes, size_t count)
{
    // Only the file name, the content and the identifier are set, the members WriteAttachment
    // sends. The identifier is new on each call, so adding the same file twice gives two
    // attachments.
    CSbisAttachment attachment;
    attachment.Файл.Имя = fileName;
    attachment.Файл.ДвоичныеДанные = Base64Encode(bytes, count);
    attachment.Идентификатор = GuidToAnsiString(kv::platform::NewGuid());
    Вложение.push_back(std::move(attachment));
}

CSbisError::CSbisError()
{
    Clear();
    ClearData();
}

void CSbisError::Clear()
{
    // data is left as it was; ClearData empties that part, and the constructor calls both.
    code = 0;
    message.clear();
    details.clear();
    type.clear();
}

void CSbisError::ClearData()
{
    data.classid.clear();
    data.error_code = 0;
}

std::wstring CSbisError::GetMessage() const
{
    return AnsiToWide(message);
}

std::wstring CSbisError::GetDetails() const
{
    return AnsiToWide(details);
}

std::wstring CSbisError::GetType() const
{
    return AnsiToWide(type);
}

// --- signing certificate --------------------------------------------------------

bool SelectSigningCertificate(const std::vector<CSbisCertificate>& list, CSbisCertificate& certificate,
                              const std::string& inn)
{
    // The current time is passed in seconds since 1970 UTC, the unit of ДействителенПо.Time.
    return SelectSigningCertificate(list, certificate, inn, static_cast<int64_t>(std::time(nullptr)));
}

bool SelectSigningCertificate(const std::vector<CSbisCertificate>& list, CSbisCertificate& certificate,
                              const std::string& inn, int64_t now)
{
    // Cleared before the search, so inn and the list must not refer into certificate: an emptied
    // inn would match any ИНН.
    certificate.Clear();
    for (const CSbisCertificate& candidate : list) {
        // The comparison is strict, so a certificate ending exactly at now is out, as is one whose
        // end date was empty or unrecognised and so has Time 0.
        const bool eligible = candidate.Квалифицированный.Flag && !candidate.Отпечаток.empty() &&
                              candidate.ДействителенПо.Time > now && candidate.Ключ.Активирован.Flag;
        if (!eligible)
            continue;
        // List order decides among several that fit.
        if (inn.empty() || EqualLatinNoCase(candidate.ИНН, inn)) {
            certificate = candidate;
            return true;
        }
    }
    return false;
}
