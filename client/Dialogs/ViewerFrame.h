// The frame the small viewers share: the main control over a light grey
// bottom line with a thin dark frame that carries the buttons at its right
// end. The caller sets the caption
// before the window opens. Controls bear the ids of the program's dialogs as
// object names.
#pragma once

#include <QDialog>

#include <string>

class QFrame;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

// A light grey (211, 211, 211) strip in a box frame, for a window's buttons.
QFrame* MakeGreyStrip(QWidget* parent, int id);
// The bottom line every window has along its lower edge: light grey
// (211, 211, 211) inside a one-pixel near-black frame, no text.
QFrame* MakeBottomLine(QWidget* parent, int id);

class CKVViewerFrame : public QDialog {
public:
    // The caption shown when the window opens ("Результат" until set).
    std::wstring m_Caption = L"Результат";

protected:
    CKVViewerFrame(QWidget* parent, int bottomLineId);

    // The main control, stretching both ways.
    void SetMainWidget(QWidget* widget);
    // A button on the bottom line; buttons are placed from left to right,
    // the last one at the right end.
    QPushButton* AddButton(int id, const QString& text);

    void showEvent(QShowEvent* event) override;

private:
    QVBoxLayout* m_layout;
    QFrame* m_bottomLine;
    QHBoxLayout* m_buttons;
};
