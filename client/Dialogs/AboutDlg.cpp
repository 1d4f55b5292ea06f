/*
 * Builds the about box in its constructor and keeps the logo fitted to the window afterwards. The
 * texts come from the links passed in and from the program's own version data, and both links are
 * labels whose clicks end in OpenAboutLink. LoadFooterLogo runs at the end of the constructor and
 * again on each resize, because the picture is cut to the current window width.
 */
#include "Dialogs/AboutDlg.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QUrl>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "Dialogs/ImageCxEx.h"
#include "Dialogs/ProgramImages.h"
#include "app/KolvaneApp.h"
#include "platform/DesktopOpen.h"
#include "shared/FileInfo.h"

namespace {

// The site through the desktop seam (http and https only); the mail address
// with the desktop's mail program.
void OpenAboutLink(const QString& target)
{
    if (target.startsWith(QLatin1String("mailto:"))) {
        const QUrl url(target, QUrl::StrictMode);
        if (url.isValid() && url.scheme() == QLatin1String("mailto"))
            QDesktopServices::openUrl(url);
        // A mailto target ends here even when it does not parse, so it never reaches the desktop
        // opener below.
        return;
    }
    kv::platform::GetDesktopOpener().Open(target.toStdWString());
}

QLabel* Link(QWidget* parent, const char* id, const QString& href, const QString& text, const QString& tip)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(id));
    label->setTextFormat(Qt::RichText);
    // Both values are escaped, so quotes or angle brackets in them cannot break the tag. The
    // two-argument arg() fills both places in one pass, so a "%2" inside the address is not
    // replaced by the text.
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(href.toHtmlEscaped(), text.toHtmlEscaped()));
    // With true, QLabel would open the address itself and not emit linkActivated, and
    // OpenAboutLink would be bypassed.
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString& target) { OpenAboutLink(target); });
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    if (!tip.isEmpty())
        label->setToolTip(tip);
    return label;
}

}  // namespace

CKVAboutDlg::CKVAboutDlg(QWidget* parent, CKVAboutLinks links) : QDialog(parent), m_links(std::move(links))
{
    if (g_pApp && g_pApp->p_WindowsMenager)
        g_pApp->p_WindowsMenager->currentDialog = this;
    setObjectName(QStringLiteral("100"));
    setWindowTitle(QStringLiteral("О проекте Колване"));
    std::wstring version;
    LoadProgramVersion(version);
    m_versionText = AboutVersionText(version, GetModuleLinkTimeStamp());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    m_logoArea = new QLabel(this);
    m_logoArea->setObjectName(QStringLiteral("1180"));
    m_logoArea->setFixedHeight(60);
    // Ignored keeps the label's content from having a say in the dialog's width; only the height
    // is fixed, and LoadFooterLogo scales to it.
    m_logoArea->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    layout->addWidget(m_logoArea);

    auto* body = new QGridLayout;
    body->setContentsMargins(16, 8, 16, 8);
    auto* description = new QLabel(this);
    description->setObjectName(QStringLiteral("1179"));
    QFont bold = description->font();
    bold.setWeight(QFont::Bold);
    description->setFont(bold);
    description->setAlignment(Qt::AlignCenter);
    description->setTextFormat(Qt::PlainText);
    description->setText(QStringLiteral("Программа для обмена данными с сайтом ") +
                         QString::fromStdWString(m_links.siteName) + QLatin1Char(' '));
    body->addWidget(description, 0, 0, 1, 2);

    auto* versionLabel = new QLabel(QStringLiteral("Версия программы:"), this);
    versionLabel->setObjectName(QStringLiteral("1558"));
    auto* versionText = new QLabel(this);
    versionText->setObjectName(QStringLiteral("1181"));
    versionText->setTextFormat(Qt::PlainText);
    versionText->setText(QString::fromStdWString(m_versionText));
    body->addWidget(versionLabel, 1, 0);
    body->addWidget(versionText, 1, 1);

    auto* siteLabel = new QLabel(QStringLiteral("Сайт в интренете:"), this);
    siteLabel->setObjectName(QStringLiteral("1573"));
    body->addWidget(siteLabel, 2, 0);
    body->addWidget(Link(this, "1176", QString::fromStdWString(m_links.siteUrl),
                         QString::fromStdWString(m_links.siteUrl), QString()),
                    2, 1);
    auto* mailLabel = new QLabel(QStringLiteral("Электронная почта:"), this);
    mailLabel->setObjectName(QStringLiteral("1578"));
    body->addWidget(mailLabel, 3, 0);
    body->addWidget(Link(this, "1177", QStringLiteral("mailto:") + QString::fromStdWString(m_links.email),
                         QString::fromStdWString(m_links.email),
                         QStringLiteral("Связаться с нами по электронной почте")),
                    3, 1);
    layout->addLayout(body);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("1"));
    ok->setText(QStringLiteral("OK"));
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons, 0, Qt::AlignCenter);
    // Set before the logo is loaded, since LoadFooterLogo cuts the picture at width().
    setMinimumWidth(440);
    LoadFooterLogo();
}

void CKVAboutDlg::LoadFooterLogo()
{
    const QImage source = ProgramImage(QStringLiteral("IDR_PNG_KOLVANE_FOOTER_LOGO"));
    if (source.isNull() || source.height() <= 0) {
        m_logoArea->clear();
        return;
    }
    const int H = m_logoArea->height();
    const int W = std::max(1, width());
    // The division is done in double, as whole numbers would give 0 for a source taller than the
    // area. A 200 x 120 source in the 60 pixel area gives 60 / 120 * 200 = 100.
    const int w = static_cast<int>(std::lround(static_cast<double>(H) / source.height() * source.width()));
    if (w <= 0 || H <= 0)
        return;
    // The copy always has the window's width. With w = 100 and W = 440 the 340 columns on the
    // right are filled with zero pixels; with w = 600 the right 160 are cut off.
    const QImage scaled = source.scaled(w, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).copy(0, 0, W, H);
    // Created on the first load only; later resizes give the same object a new image.
    if (!m_logo)
        m_logo = new CImageCxEx(this);
    m_logo->SetImage(scaled);
    m_logo->Play(m_logoArea, 0, 0, 0);
    m_logo->Draw();
}

void CKVAboutDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    LoadFooterLogo();
}
