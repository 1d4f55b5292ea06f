/*
 * Holds the table of grid kinds and the model that turns an entry of it into a working grid.
 * Creation reads the column layout, looks up the columns the entry names, installs a row callback
 * for the kind and then, where the entry says so, loads the rows. The callbacks fill computed
 * cells such as state texts and unit prices from other cells of the same row. Columns are reached
 * by index through the model's name map, where -1 stands for a missing one, and a callback whose
 * columns are missing is not installed.
 */
#include "Dialogs/grid/ConcreteGrids.h"

#include <cmath>
#include <cstring>
#include <numeric>

#include "shared/ResString.h"
#include "shared/TextConv.h"
#include "shared/TypedValue.h"

namespace {

const std::vector<GridSpec>& Specs()
{
    // The names in braces are the columns Bind looks up. Column() knows no others, so a name used
    // in a callback but not listed here gives -1 and switches that callback off. The table is
    // built on first use and lives until the program ends, so references into it stay valid.
    static const std::vector<GridSpec> specs = {
        {eGridKind::ContractHistoryView, "CKVContractHistoryViewGrid", "/Xml/ContractHistoryGrid.xml", false,
         {L"IS_SIGN", L"ActionText"}},
        {eGridKind::UnPaidBonusByProdDetails, "CKVUnPaidBonusByProdDetailsGrid", "/Xml/BonusTab2ByProdDetails.xml", false,
         {L"ActionType", L"IsWholesale", L"IsRetail"}},
        {eGridKind::UnPaidBonusByProdSum, "CKVUnPaidBonusByProdSum", "/Xml/BonusTab2ByProdSum.xml", true, {}},
        {eGridKind::CompanySummaryBonus, "CKVCompanySummaryBonusGrid", "/Xml/BonusViewTab1ByComSumGrid.xml", true, {}},
        {eGridKind::BonusCompanyViewDetails, "CKVBonusCompanyViewDetailsGrid", "/Xml/BonusViewTab1ByComDetailGrid.xml", false,
         {L"ActionType", L"IsWholesale", L"IsRetail", L"Name", L"Criterion", L"Quantity", L"Img", L"DateFrom", L"DateTo",
          L"IsBudget"}},
        {eGridKind::ActsDetails, "CKVActsDetailsGrid", "/Xml/ActsDetailsGrid.xml", false,
         {L"DataTypeString", L"IsWholesale", L"IsRetail", L"Price", L"Quantity", L"Total"}},
        {eGridKind::ActsMain, "CKVActsMainGrid", "/Xml/ActsMainGrid.xml", true,
         {L"STATESTR", L"Signed", L"STATE", L"PRINTED", L"IDSTATE", L"IdDocState"}},
        {eGridKind::CompanyBankAccountView, "CKVCompanyBankAccountViewGrid", "/Xml/CompanyBankAccountViewGrid.xml", false, {}},
        {eGridKind::CompanyView, "CKolvaneCompanyViewGrid", "/Xml/CompanyViewGrid.xml", false, {L"IsSigned", L"IsSignedText"}},
    };
    return specs;
}

// A flag cell's value: the first byte of its payload, 0 when empty.
uint8_t Flag(const GridRow& row, int32_t c)
{
    // The index is not checked here: callers pass columns that Found has accepted.
    const void* cell = row[static_cast<size_t>(c)];
    return cell ? *static_cast<const uint8_t*>(cell) : 0;
}

bool Int32Of(const GridRow& row, int32_t c, int32_t& out)
{
    const void* cell = row[static_cast<size_t>(c)];
    // On an empty cell `out` keeps what the caller put there, which is how a missing number comes
    // to count as 0.
    if (!cell)
        return false;
    std::memcpy(&out, cell, sizeof out);
    return true;
}

void SetText(GridRow& row, int32_t c, const std::wstring& text)
{
    SetValueWString(row[static_cast<size_t>(c)], text);
}

// Writes a number into a cell by its column's kind, making the payload when
// the cell is empty.
void SetNumber(GridRow& row, int32_t c, eValueType kind, double value)
{
    // The cell is taken by reference, so a block made here is stored in the row itself. An
    // existing block is written over in place, which needs it to have the size of the column's
    // kind. A kind not listed leaves the cell as it was.
    void*& cell = row[static_cast<size_t>(c)];
    switch (kind) {
    case eValueType::Integer: {
        const auto v = static_cast<int32_t>(value);
        if (!cell)
            cell = ::operator new(sizeof v);
        std::memcpy(cell, &v, sizeof v);
        break;
    }
    case eValueType::Int64: SetValueInt64(cell, static_cast<int64_t>(value)); break;
    case eValueType::Float: {
        const auto v = static_cast<float>(value);
        if (!cell)
            cell = ::operator new(sizeof v);
        std::memcpy(cell, &v, sizeof v);
        break;
    }
    case eValueType::Double:
    case eValueType::LongDouble: SetValueDouble(cell, value); break;
    default: break;
    }
}

bool Found(std::initializer_list<int32_t> columns)
{
    for (int32_t c : columns)
        if (c < 0)
            return false;
    return true;
}

int64_t RoundHalfAway(double v)
{
    // 2.5 gives 3 and -2.5 gives -3. Adding 0.5 and taking the floor for both signs would turn
    // -2.5 into -2.
    return static_cast<int64_t>(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5));
}

int BitLength(uint64_t v)
{
    // 0 has length 0, 1 has 1 and 100 has 7. UnitPrice uses this to see beforehand whether a
    // product fits.
    int n = 0;
    while (v) {
        ++n;
        v >>= 1;
    }
    return n;
}

}  // namespace

const std::vector<GridSpec>& AllGridSpecs()
{
    return Specs();
}

const GridSpec& GetGridSpec(eGridKind kind)
{
    for (const GridSpec& spec : Specs())
        if (spec.kind == kind)
            return spec;
    // A kind without an entry gets the first one, so callers always have a valid reference but
    // have to compare `kind` if they need to know.
    return Specs().front();
}

std::wstring ActionKindText(uint8_t retail, uint8_t wholesale, bool textB)
{
    // Both flags are tested first, because the single tests below would match such a row too. Any
    // value other than 0 counts as set.
    if (retail && wholesale)
        return textB ? L"Продажи и закупки аптеки" : L"Продажи и закупки апткеи";
    if (retail)
        return L"Продажи аптеки";
    if (wholesale)
        return L"Закупки аптеки";
    return L"Не определено";
}

std::wstring ActStateText(int32_t state)
{
    switch (state) {
    case 1: return L"Отклонен/Аннулирован";
    case 2: return L"Оплачен";
    case 3: return L"Новый";
    case 4: return L"Подписан аптекой";
    case 5: return L"Подписан " + LoadResString(267);
    case 99: return L"Не оплачен";
    // An empty state cell arrives here as 0 and gets this text, as does any code not listed.
    default: return L"Не верный статус";
    }
}

float UnitPrice(const float* total, const int32_t* quantity)
{
    const double sum = total ? static_cast<double>(*total) : 0.0;
    // The float goes through the double form, so both share one rounding rule. Its total is never
    // null there: a missing one is passed as 0.
    return static_cast<float>(UnitPrice(&sum, quantity));
}

// Divides in whole hundredths to keep binary fractions out of the rounding. 10.00 for 3 pieces: t
// = 1000 and d = 300 shorten to 10 and 3, n = 10 * 100 = 1000, and 1000 / 3 gives 333 with rest 1,
// so the price is 3.33.
double UnitPrice(const double* total, const int32_t* quantity)
{
    const double sum = total ? *total : 0.0;
    // Without a quantity there is nothing to divide by, so the total itself is the price, and it
    // is not rounded to hundredths.
    if (!quantity || *quantity == 0)
        return sum;
    // p = t * 100 / (q * 100), in hundredths, halves away from zero.
    int64_t t = RoundHalfAway(sum * 100.0);
    // The quantity is widened before the multiplication, as the product may not fit 32 bits. Its
    // size stays below 2^38, so doubling the remainder further down cannot overflow.
    int64_t d = static_cast<int64_t>(*quantity) * 100;
    // Shortening keeps the later product small. The gcd is positive even for t = 0, because d is
    // not zero, and d keeps its sign.
    const int64_t g1 = std::gcd(t, d);
    if (g1 > 1) {
        t /= g1;
        d /= g1;
    }
    int64_t h = 100;
    const int64_t g2 = std::gcd(h, d);
    if (g2 > 1) {
        h /= g2;
        d /= g2;
    }
    int64_t p;
    const uint64_t at = t < 0 ? 0 - static_cast<uint64_t>(t) : static_cast<uint64_t>(t);
    // A product has at most as many bits as its factors together, so below 63 it fits an int64_t.
    // With h at 100, which has 7 bits, totals from 56 bits on take the double route, which is less
    // exact but does not overflow.
    if (BitLength(at) + BitLength(static_cast<uint64_t>(h)) >= 63) {
        p = RoundHalfAway(static_cast<double>(t) * static_cast<double>(h) / static_cast<double>(d));
    } else {
        const int64_t n = t * h;
        const bool negative = (n < 0) != (d < 0);
        // The sign is taken off in unsigned arithmetic, where negating even the lowest int64_t is
        // defined, and put back after rounding.
        const uint64_t an = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
        const uint64_t ad = d < 0 ? 0 - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
        // Halves away from zero: twice the remainder against the divisor.
        const uint64_t whole = an / ad;
        // 0.25 for 2 pieces comes here as 25 / 2: whole 12, rest 1, and 1 * 2 >= 2 rounds up to
        // 13, a price of 0.13. A total of -0.25 gives -0.13.
        const uint64_t rest = an % ad;
        const uint64_t rounded = rest * 2 >= ad ? whole + 1 : whole;
        p = negative ? -static_cast<int64_t>(rounded) : static_cast<int64_t>(rounded);
    }
    return static_cast<double>(p) / 100.0;
}

CKVGridModel::CKVGridModel(eGridKind kind) : spec(GetGridSpec(kind)) {}

int32_t CKVGridModel::Column(const std::wstring& name) const
{
    const auto found = m_columns.find(name);
    return found == m_columns.end() ? -1 : found->second;
}

void CKVGridModel::Create(IGridControl* control, CKVResourceDataWorker* archive, SQLite::Database* db)
{
    // The layout comes first, because Bind finds columns by name in it. The rows come after Bind,
    // so that the row callback is in place when they are loaded.
    info.LoadXml(spec.entry, archive);
    Bind(control);
    if (spec.loadsAtCreation)
        data.LoadFromSql(std::string(), db, archive);
    data.columnCount = static_cast<int32_t>(info.columns.size());
}

void CKVGridModel::Bind(IGridControl* control)
{
    // The data points into this very model, so a model that is copied or moved has to be bound
    // again.
    data.info = &info;
    data.control = control;
    for (const std::wstring& name : spec.lookedUp)
        m_columns[name] = data.GetColumnIndex(name);
    InstallCallback();
}

void CKVGridModel::InstallCallback()
{
    switch (spec.kind) {
    case eGridKind::ContractHistoryView: {
        const int32_t sign = Column(L"IS_SIGN"), text = Column(L"ActionText");
        if (!Found({sign, text}))
            return;
        // The lambdas capture indexes and kinds by value and do not touch the model, so the
        // columns must not be rearranged without installing them anew.
        data.rowCallback = [=](GridRow& row, const CKVGridInfo*, CKVGridData*, IGridControl*) {
            const uint8_t v = Flag(row, sign);
            // An empty cell reads as 0 and gets the same text as a cleared flag. Values other than
            // 0 and 1 leave the text empty.
            SetText(row, text, v == 0 ? L"Не заключен" : (v == 1 ? L"Заключен" : L""));
        };
        break;
    }
    case eGridKind::CompanyView: {
        const int32_t sign = Column(L"IsSigned"), text = Column(L"IsSignedText");
        if (!Found({sign, text}))
            return;
        data.rowCallback = [=](GridRow& row, const CKVGridInfo*, CKVGridData*, IGridControl*) {
            const uint8_t v = Flag(row, sign);
            SetText(row, text, v == 0 ? L"Не подписан" : (v == 1 ? L"Подписан" : L""));
        };
        break;
    }
    case eGridKind::UnPaidBonusByProdDetails:
    case eGridKind::BonusCompanyViewDetails: {
        const int32_t target = Column(L"ActionType"), retail = Column(L"IsRetail"), wholesale = Column(L"IsWholesale");
        if (!Found({target, retail, wholesale}))
            return;
        const bool textB = spec.kind == eGridKind::BonusCompanyViewDetails;
        data.rowCallback = [=](GridRow& row, const CKVGridInfo*, CKVGridData*, IGridControl*) {
            SetText(row, target, ActionKindText(Flag(row, retail), Flag(row, wholesale), textB));
        };
        break;
    }
    case eGridKind::ActsDetails: {
        const int32_t target = Column(L"DataTypeString"), retail = Column(L"IsRetail"),
                      wholesale = Column(L"IsWholesale"), price = Column(L"Price"), quantity = Column(L"Quantity"),
                      total = Column(L"Total");
        const bool kindFound = Found({target, retail, wholesale});
        const bool priceFound = Found({price, quantity, total});
        // The kind text and the price are independent: either is filled when its own three columns
        // exist, and the callback is left out when neither can be.
        if (!kindFound && !priceFound)
            return;
        const eValueType priceKind = priceFound ? data.ColumnKind(price) : eValueType::Last;
        const eValueType totalKind = priceFound ? data.ColumnKind(total) : eValueType::Last;
        data.rowCallback = [=](GridRow& row, const CKVGridInfo*, CKVGridData*, IGridControl*) {
            if (kindFound)
                SetText(row, target, ActionKindText(Flag(row, retail), Flag(row, wholesale), false));
            if (priceFound) {
                // The total as its column keeps it: a float, or a double for money.
                double sum = 0;
                // The copy has to match the payload's width, eight bytes for a double and four for
                // a float. An empty total counts as 0.
                if (const void* cell = row[static_cast<size_t>(total)]) {
                    if (totalKind == eValueType::Double || totalKind == eValueType::LongDouble) {
                        std::memcpy(&sum, cell, sizeof sum);
                    } else {
                        float narrow = 0;
                        std::memcpy(&narrow, cell, sizeof narrow);
                        sum = narrow;
                    }
                }
                int32_t q = 0;
                const bool hasQuantity = Int32Of(row, quantity, q);
                // An empty quantity is passed as null, so the price then equals the total, just as
                // it does for a quantity of 0.
                SetNumber(row, price, priceKind, UnitPrice(&sum, hasQuantity ? &q : nullptr));
            }
        };
        break;
    }
    case eGridKind::ActsMain: {
        const int32_t text = Column(L"STATESTR"), signedCol = Column(L"Signed"), state = Column(L"STATE"),
                      printed = Column(L"PRINTED"), idState = Column(L"IDSTATE"), docState = Column(L"IdDocState");
        // All six columns have to exist, although the callback reads just IdDocState and writes
        // IDSTATE and STATESTR.
        if (!Found({text, signedCol, state, printed, idState, docState}))
            return;
        const eValueType idKind = data.ColumnKind(idState);
        data.rowCallback = [=](GridRow& row, const CKVGridInfo*, CKVGridData*, IGridControl*) {
            int32_t d = 0;
            Int32Of(row, docState, d);
            SetNumber(row, idState, idKind, d);
            SetText(row, text, ActStateText(d));
        };
        break;
    }
    default: break;
    }
}

bool CKVGridModel::IsShortOfCriterion(int32_t viewRow) const
{
    const int32_t quantity = Column(L"Quantity"), criterion = Column(L"Criterion"), img = Column(L"Img");
    const GridRow* row = data.ViewRow(viewRow);
    if (spec.kind != eGridKind::BonusCompanyViewDetails || !row || !Found({quantity, criterion, img}))
        return false;
    int32_t c = 0, q = 0;
    Int32Of(*row, criterion, c);
    if (!Int32Of(*row, quantity, q))
        return false;
    // 3 of 5 is short; 0 of 5 and 5 of 5 are not. An empty criterion counts as 0, so nothing is
    // short of it.
    return q > 0 && q < c;
}

// `now` must be read on the same clock as the DateTo cells, in seconds, since the two are
// subtracted directly.
int32_t CKVGridModel::FlameImage(int32_t viewRow, int64_t now) const
{
    const int32_t name = Column(L"Name"), dateTo = Column(L"DateTo"), budget = Column(L"IsBudget"), img = Column(L"Img");
    const GridRow* row = data.ViewRow(viewRow);
    if (spec.kind != eGridKind::BonusCompanyViewDetails || !row || !Found({name, dateTo, budget, img}))
        return 0;
    int64_t to = 0;
    if (const void* cell = (*row)[static_cast<size_t>(dateTo)])
        std::memcpy(&to, cell, sizeof to);
    const int64_t s = to - now;
    // An action that has ended gets no image. An empty date counts as 0 and ends here too for any
    // current time.
    if (s <= 0)
        return 0;
    // Whole days are cut, so 10 days and 23 hours still count as 10 and give 2. The step to 1
    // comes at 11 full days, 950400 seconds, and the step to 0 at 31.
    const int64_t days = s / 86400;
    if (days <= 10)
        return 2;
    if (days <= 30)
        return 1;
    return 0;
}
