/*
 * Lays out a dialog as a main control above a grey button strip; a derived class calls
 * SetMainWidget and AddButton from its constructor, and the title is taken from m_Caption at each
 * showing.
 */
#include "Dialogs/ViewerFrame.h"
#include "platform/qt/WindowSize.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

QFrame* MakeGreyStrip(QWidget* parent, int id)
{
    auto* strip = new QFrame(parent);
    strip->setObjectName(QString::number(id));
    // Without this the strip would not paint its grey, as a plain child widget shows its parent's
    // background.
    strip->setAutoFillBackground(true);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, QColor(211, 211, 211));
    strip->setPalette(palette);
    strip->setFrameShape(QFrame::Box);
    return strip;
}

QFrame* MakeBottomLine(QWidget* parent, int id)
{
    QFrame* line = MakeGreyStrip(parent, id);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, QColor(6, 0, 0));  // the frame
    line->setPalette(palette);
    line->setFrameShadow(QFrame::Plain);
    line->setLineWidth(1);
    return line;
}

CKVViewerFrame::CKVViewerFrame(QWidget* parent, int bottomLineId)
    : QDialog(parent), m_layout(new QVBoxLayout(this)), m_bottomLine(MakeBottomLine(this, bottomLineId))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_buttons = new QHBoxLayout(m_bottomLine);
    m_buttons->setContentsMargins(8, 6, 15, 6);
    // The stretch takes the spare width and so pushes the buttons to the right.
    m_buttons->addStretch(1);
    m_layout->addWidget(m_bottomLine);
    kv::platform::ResizeWithinScreen(this, 560, 400);
}

void CKVViewerFrame::SetMainWidget(QWidget* widget)
{
    // Position 0 puts the control above the strip added earlier, and the stretch factor gives it
    // the spare height.
    m_layout->insertWidget(0, widget, 1);
}

QPushButton* CKVViewerFrame::AddButton(int id, const QString& text)
{
    auto* button = new QPushButton(text, m_bottomLine);
    button->setObjectName(QString::number(id));
    // Keeps Enter from pressing a button merely because it is in the dialog.
    button->setAutoDefault(false);
    m_buttons->addWidget(button);
    return button;
}

void CKVViewerFrame::showEvent(QShowEvent* event)
{
    setWindowTitle(QString::fromStdWString(m_Caption));
    QDialog::showEvent(event);
}
