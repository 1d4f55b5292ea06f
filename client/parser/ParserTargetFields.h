// The target fields of the upload row per data kind: names, kinds, which are
// required, and how grouped values are gathered. The field-mapping dialogs
// tie each entry to a label and a source-column box.
#pragma once

#include <string>
#include <vector>

#include "parser/IParserBinderOneColumn.h"

class IParserBinder;

struct CParserTargetField {
    int LabelId = -1;
    int ComboId = -1;
    std::wstring Hint;
    int Section = 7;  // 7: no section
    bool Required = false;
    std::wstring Name;
    eValueType DataType = eValueType::Last;
    int CheckState = 3;  // 0 hint, 1 error, 2 passed, 3 not yet validated
    std::string GroupName;
    eGroupType GroupType = GroupNone;
    std::string NameInGroup;
    int IndexInGroup = -1;
    std::wstring Label;  // the label's text

    std::wstring GetHint() const { return Hint; }
    std::string GetNameA() const;
    std::string GetGroupName() const { return GroupName; }
    std::string GetNameInGroup() const { return NameInGroup; }
};

// Which dialog's control ids the entries carry.
enum class eTargetFieldDialog { DelimitedText, DBase, Odbc };

// The 47 entries in catalogue order. Entry 5 is named after the data kind
// ("SalesDocDate", "PurchaseDocDate", empty for other kinds).
std::vector<CParserTargetField> MakeTargetFields(int dataKind, eTargetFieldDialog dialog = eTargetFieldDialog::DelimitedText);
// The entries shown for a data kind, in catalogue order; empty outside 0..5.
std::vector<CParserTargetField> SelectTargetFields(const std::vector<CParserTargetField>& all, int dataKind);
// Whether a section is shown for a data kind.
bool SectionShownForKind(int section, int dataKind);
// Caption of a section's hidden static ("Common", "Sale", ...).
std::string SectionCaption(int section);
// Gives the binding what the target field says: Key and TargetName = Name,
// DataType, the group fields and Required.
void ApplyTargetField(const CParserTargetField& field, IParserBinderOneColumn& column);
// Sets each binding's Required from the data kind's entry of the same name
// (false for a binding no required entry of the kind names; all false for a
// kind outside 0..5).
void MarkRequiredBindings(IParserBinder& binder, int dataKind);
// The delimiter box's Enter: a decimal or hexadecimal code with an escape
// becomes that escape ("009" -> "\t"); anything else stays as typed.
std::wstring NormalizeDelimiter(const std::wstring& text);
