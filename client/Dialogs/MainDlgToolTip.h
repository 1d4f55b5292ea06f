// The main window's tips: the tip of the flame icon (control 1286) carries a
// description and the icon itself (32 x 32); other controls show their plain
// tip.
#pragma once

#include <QObject>
#include <QPixmap>
#include <QString>

class CMainDlgToolTipCtrl : public QObject {
public:
    static constexpr int kFlameIconId = 1286;

    explicit CMainDlgToolTipCtrl(QObject* parent = nullptr) : QObject(parent) {}

    // Serves the tips of a widget and its children.
    void Watch(QWidget* widget);
    void SetFlameIcon(const QPixmap& icon) { m_flame = icon; }

    // The description of a control's tip: the flame icon's text, else empty.
    static QString Description(int controlId);
    // The rich text of a control's tip (its title escaped).
    QString TipHtml(int controlId, const QString& title) const;
    // The id of the control whose tip shows last.
    int ShownId() const { return m_shownId; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPixmap m_flame;
    int m_shownId = 0;
};
