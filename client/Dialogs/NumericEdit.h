// The numeric edit field: a line edit that takes only a number being typed,
// by the rules of Dialogs/model/NumericEditRules.h. The decimal separator
// and the negative sign come from the user's locale; the value is read in
// the "C" locale.
#pragma once

#include <QLineEdit>

#include "Dialogs/model/NumericEditRules.h"

class CBCGPNumericEdit : public QLineEdit {
public:
    explicit CBCGPNumericEdit(QWidget* parent = nullptr);

    // The separator and sign of all fields, from the user's locale (called
    // once at program start; '.' and '-' until then).
    static void LoadLocaleCharacters();
    static wchar_t DecimalSeparator();
    static wchar_t NegativeSign();

    void SetNegativeAllowed(bool allowed) { m_negativeAllowed = allowed; }
    void SetDecimalPlaces(unsigned short places) { m_decimalPlaces = places; }
    NumericEditOptions Options() const;

    // Pastes a text by the paste rule; false (with a beep) when refused.
    bool PasteText(const QString& text);
    double Value() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    NumericEditState State() const;

    bool m_negativeAllowed = true;
    unsigned short m_decimalPlaces = 6;
};
