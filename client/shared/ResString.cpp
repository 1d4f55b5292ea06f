/*
 * Looks texts up by number in a table fixed at compile time and fills their numbered inserts. Each
 * lookup goes through Find, a binary search, so the table must stay in ascending order. For a text
 * with inserts, the header's template first turns its arguments into wide strings with the
 * InsertText overloads, then FormatResStringV finds the text and FormatInserts expands it. Nothing
 * here changes after start-up, so calls need no order and share no writable state.
 */
#include "shared/ResString.h"

#include <algorithm>
#include <cwctype>
#include <iterator>

#include "shared/TextConv.h"

namespace {

// The text points at a string literal, so an Entry pointer from Find stays valid for the whole
// run.
struct Entry {
    unsigned id;
    const wchar_t* text;
};

// Sorted by number. 239 and 289 are the portal operator's КПП and ИНН, 267
// its name; the operator's real numbers go here before a release.
constexpr Entry kStrings[] = {
    {101, L"&О проекте Колване..."},
    {200, L"БИК содержит не допустимые символы!"},
    {201, L"БИК не найден. Проверьте правильность введенных данных."},
    {203, L"Ошибка при получении данных."},
    {205, L"Поле \"Адрес банка\" должно быть заполнено."},
    {206, L"Поле \"Расчётный счёт\" должно быть заполнено"},
    {208, L"Поле \"Имя банка\" должно быть заполнено."},
    {210, L"Поле \"БИК\" должно быть заполнено."},
    {211, L"Хотите выполнить подписание контракта?"},
    {213, L"ОГРН не указан. Введите ОГРН и повторите попытку."},
    {214, L"Поле \"Корреспондентский счёт\" должно быть заполнено."},
    {216, L"Ошибка при проверке номера корреспондентского счёта. Проверьте правильность введенных данных."},
    {218, L"Ошибка при проверке номера расчётный счёта. Проверьте правильность введенных данных."},
    {219, L"Фамилия обязательно для ввода"},
    {221, L"Отчество обязательно для ввода"},
    {222, L"Введенные банковсие реквизиты, уже есть в базе данных программы. Проверьте правильность указанных данных."},
    {225, L"Подтвердите действие"},
    {226, L"Для зачисления суммы накоплений на ваш банковский счет необходимо %1 акт"},
    {228, L"ОГРН содердит не допустимые символы."},
    {230, L"Некорректный статус акта."},
    {231, L"Не верная длина ОГРН."},
    {233, L"Ошибка при проверке номера ОГРН. Проверьте правильность указанных данных."},
    {235, L"Ошибка"},
    {236, L"Нельзя снять признак автивных реквизитов с единственной записи."},
    {237, L"Система налогообложения обязательна для ввода."},
    {239, L"770901001"},
    {240, L"Юр. адрес обязателен для ввода"},
    {242, L"Акт подписан %1. "},
    {243, L"Имя обязательно для ввода"},
    {245, L"Договор подписан. В данный момент производится начисление накоплений."},
    {249, L"Для получения накоплений заключите договор, нажав на кнопку \"Заключить договор\"."},
    {251, L"Вы хотите расторгнуть контракт? При расторжении контракта накопления не начисляются."},
    {257, L"Подтвердите удаление банковских реквизитов."},
    {259, L"Дождитесь подписания акта со стороны %1"},
    {267, L"АО «Брантекс Технологии»"},
    {270, L"По данному акту было произведено зачисление суммы накоплений на ваш банковский счет."},
    {274, L"подписать"},
    {277, L"распечатать"},
    {280, L"  С %datefrom по %dateto производится сбор данных о закупках препарата %name в количестве не менее "
          L"%criterion единиц данных. Стоимость единицы данных составляет %price."},
    {284, L"Полученные реквизиты банка помечены как устаревшие или у банка отозвана лицензия. Проверьте "
          L"правильность введенных данных."},
    {286, L"Нельзя удалить активные банковские реквизиты."},
    {289, L"7709123453"},
    {300, L"Акт подписан аптекой. Дождитесь подписания со стороны %1"},
    {1004, L"Открыть форму просмотра и подписания актов"},
    {1009, L"Сумма накоплений, полученная при последнем обновлении данных"},
    {1014, L"Зарегистрированное торговое наименование"},
    {1015, L"Версия установленной программы"},
    {1016, L"Версия установленной программы"},
};

// A new entry put in the wrong place stops the build here. Equal numbers still pass, because
// neither is less than the other; Find would then give the first of them.
static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const Entry& a, const Entry& b) { return a.id < b.id; }),
              "the string table is looked up by binary search");

// Gives null for a number the table lacks; callers test for that before reading the text.
const Entry* Find(unsigned id)
{
    // lower_bound gives the first entry whose number is not below the id, which need not be a
    // match: 202 lands on 203, and 2000 lands on the end. Hence both tests below, with the end
    // test first because the end must not be dereferenced.
    const Entry* it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                                       [](const Entry& e, unsigned key) { return e.id < key; });
    return (it != std::end(kStrings) && it->id == id) ? it : nullptr;
}

}  // namespace

std::wstring LoadResString(unsigned id)
{
    const Entry* e = Find(id);
    return e ? std::wstring(e->text) : std::wstring(L"???");
}

bool HasResString(unsigned id)
{
    return Find(id) != nullptr;
}

// Reads the format once from left to right. Inserted text is not scanned again, so a percent sign
// inside an argument comes out unchanged.
std::wstring FormatInserts(const std::wstring& format, const std::vector<std::wstring>& inserts)
{
    std::wstring out;
    out.reserve(format.size());
    for (size_t i = 0; i < format.size(); ++i) {
        const wchar_t c = format[i];
        // A percent sign that ends the format has no character to act on and is copied as it is.
        if (c != L'%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        const wchar_t next = format[++i];
        if (next >= L'1' && next <= L'9') {
            // The first digit is 1 to 9, so the number is at least 1 and the index number - 1
            // below cannot wrap. At most one more digit is taken: "%12" is insert 12, and "%123"
            // is insert 12 followed by the text "3".
            size_t number = next - L'0';
            if (i + 1 < format.size() && std::iswdigit(format[i + 1]))
                number = number * 10 + (format[++i] - L'0');
            // An optional "!format!" after the number.
            if (i + 1 < format.size() && format[i + 1] == L'!') {
                // Without a closing mark the opening one stays and is copied as ordinary text.
                // With one, everything between is dropped, so "%1! Done!" yields just the insert;
                // to print a mark straight after an insert, write "%1%!".
                const size_t close = format.find(L'!', i + 2);
                if (close != std::wstring::npos)
                    i = close;
            }
            // Arguments beyond those the text names are ignored; a missing one abandons the whole
            // result.
            if (number > inserts.size())
                throw ResFormatError("message insert %" + std::to_string(number) + " has no argument");
            out += inserts[number - 1];
        } else if (next == L'0') {
            // Leaves the loop, so inserts after this point are not checked for arguments either.
            break;
        } else if (next == L'n') {
            // The letter alone decides, whatever follows it: "%name" would become a line break and
            // "ame". A text with named placeholders, such as 280, therefore cannot pass through
            // here intact.
            out += L'\n';
        } else if (next == L't') {
            out += L'\t';
        } else if (next == L'r') {
            out += L'\r';
        } else {
            out += next;  // "%%", "%.", "%!", "% " and any other: the character itself
        }
    }
    return out;
}

// The header's overload for narrow C strings also ends up here, after turning null into empty
// text.
std::wstring detail::InsertText(const std::string& ansi)
{
    return AnsiToWide(ansi);
}

// An unknown number returns before the inserts are looked at, so it does not raise ResFormatError
// however few arguments there are.
std::wstring detail::FormatResStringV(unsigned id, const std::vector<std::wstring>& inserts)
{
    const Entry* e = Find(id);
    if (!e)
        return L"???";
    return FormatInserts(e->text, inserts);
}
