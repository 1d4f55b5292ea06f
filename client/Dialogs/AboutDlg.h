// The about box "О проекте Колване" (dialog 100): the footer logo across the
// top, what the program is, its version with the build date, the portal's
// site and the support mail address as links, and OK.
#pragma once

#include <QDialog>

#include <memory>
#include <string>

#include "Dialogs/model/AboutText.h"

class CImageCxEx;
class QLabel;

class CKVAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CKVAboutDlg(QWidget* parent = nullptr, CKVAboutLinks links = CKVAboutLinks());

    // Scales the footer logo to the logo area's height (aspect kept) and
    // cuts it at the area's width.
    void LoadFooterLogo();

    const std::wstring& VersionText() const { return m_versionText; }
    CImageCxEx* Logo() const { return m_logo; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::wstring m_versionText;
    CKVAboutLinks m_links;
    QLabel* m_logoArea;
    CImageCxEx* m_logo = nullptr;
};
