/*
 * Turns keys and pastes into edits of a numeric text by asking the shared rules first. Each
 * attempt packs the field's settings and its text with the selection into plain structures, and
 * the rules answer with a verdict or a finished text. A validator stands behind both paths, and
 * the separator and sign are shared by all fields.
 */
#include "Dialogs/NumericEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QValidator>

namespace {

wchar_t g_separator = L'.';
wchar_t g_sign = L'-';

// The last line: whatever way text arrives, the field holds only what the
// rules allow.
class NumericValidator : public QValidator {
public:
    explicit NumericValidator(CBCGPNumericEdit* edit) : QValidator(edit), m_edit(edit) {}
    State validate(QString& input, int&) const override
    {
        // There is no Intermediate answer, so the rules must accept unfinished input themselves.
        // The options are read at each check, so a changed setting applies to the next edit.
        return IsNumericTextValid(m_edit->Options(), input.toStdWString()) ? Acceptable : Invalid;
    }

private:
    CBCGPNumericEdit* m_edit;
};

}  // namespace

CBCGPNumericEdit::CBCGPNumericEdit(QWidget* parent) : QLineEdit(parent)
{
    setValidator(new NumericValidator(this));
    // Drag and drop and input methods would bring text in past the key and paste rules, so they
    // are switched off.
    setDragEnabled(false);
    setAcceptDrops(false);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void CBCGPNumericEdit::LoadLocaleCharacters()
{
    const QLocale locale = QLocale::system();
    const QString decimal = locale.decimalPoint();
    const QString negative = locale.negativeSign();
    // Just the first UTF-16 unit is kept; an empty string leaves the earlier character in place.
    if (!decimal.isEmpty())
        g_separator = static_cast<wchar_t>(decimal.at(0).unicode());
    if (!negative.isEmpty())
        g_sign = static_cast<wchar_t>(negative.at(0).unicode());
}

wchar_t CBCGPNumericEdit::DecimalSeparator()
{
    return g_separator;
}

wchar_t CBCGPNumericEdit::NegativeSign()
{
    return g_sign;
}

NumericEditOptions CBCGPNumericEdit::Options() const
{
    NumericEditOptions options;
    options.negativeAllowed = m_negativeAllowed;
    options.decimalPlaces = m_decimalPlaces;
    options.separator = g_separator;
    options.sign = g_sign;
    return options;
}

NumericEditState CBCGPNumericEdit::State() const
{
    NumericEditState state;
    state.text = text().toStdWString();
    if (hasSelectedText()) {
        state.selStart = selectionStart();
        state.selEnd = selectionEnd();
    } else {
        // Without a selection both ends are the caret. In "12.5" a caret after the 2 gives 2 and
        // 2, while selecting ".5" gives 2 and 4.
        state.selStart = state.selEnd = cursorPosition();
    }
    return state;
}

double CBCGPNumericEdit::Value() const
{
    return NumericTextValue(Options(), text().toStdWString());
}

bool CBCGPNumericEdit::PasteText(const QString& text)
{
    const NumericPasteResult result = PasteIntoNumeric(Options(), State(), text.toStdWString());
    if (!result.accepted) {
        QApplication::beep();
        return false;
    }
    setText(QString::fromStdWString(result.text));
    // setText leaves the caret at the end, so the position from the rule is set afterwards.
    setCursorPosition(result.caret);
    return true;
}

void CBCGPNumericEdit::keyPressEvent(QKeyEvent* event)
{
    // Tested before the modifiers, since Ctrl+V would otherwise reach the base class and its own
    // paste.
    if (event->matches(QKeySequence::Paste)) {
        PasteText(QApplication::clipboard()->text());
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        QLineEdit::keyPressEvent(event);  // copy, cut, select all, undo
        return;
    }
    const QString typed = event->text();
    if (typed.isEmpty() || !typed.at(0).isPrint()) {
        QLineEdit::keyPressEvent(event);  // editing and moving keys
        return;
    }
    const QChar c = typed.at(0);
    // isDigit also accepts digits of other scripts, so the test below 128 narrows it to 0 to 9. A
    // point or comma counts as Separator just from the keypad; from the main keys it stays Other,
    // and the rules decide.
    eNumericKey key = eNumericKey::Other;
    if (c.isDigit() && c.unicode() < 128)
        key = eNumericKey::Digit;
    else if ((modifiers & Qt::KeypadModifier) && (c == QLatin1Char('.') || c == QLatin1Char(',')))
        key = eNumericKey::Separator;  // the keypad's decimal key
    else if (c == QLatin1Char('-') || c.unicode() == g_sign)
        key = eNumericKey::Sign;
    else if (c == QLatin1Char(' '))
        key = eNumericKey::Space;
    switch (CheckNumericKey(Options(), State(), key)) {
    case eKeyVerdict::Insert:
        insert(QString(QChar(static_cast<char16_t>(NumericKeyChar(Options(), key, static_cast<wchar_t>(c.unicode()))))));
        break;
    case eKeyVerdict::Beep:
        QApplication::beep();
        break;
    case eKeyVerdict::Swallow:
        break;
    }
}

void CBCGPNumericEdit::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu();
    // The menu's paste goes through the paste rule too.
    if (QAction* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"))) {
        // Removing the action's own connection first keeps the base class from pasting a second
        // time.
        paste->disconnect();
        connect(paste, &QAction::triggered, this, [this] { PasteText(QApplication::clipboard()->text()); });
    }
    // popup returns at once, so the menu must outlive this function and deletes itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void CBCGPNumericEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        // The selection clipboard's paste follows the paste rule.
        PasteText(QApplication::clipboard()->text(QClipboard::Selection));
        // Returning here keeps the base class from pasting the selection too.
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}
