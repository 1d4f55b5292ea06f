/*
 * Runs banner pictures from the database through a rotation thread into a label on the UI thread,
 * and reports or opens the address of the current one. Load fills the rotation, whose callback
 * posts each banner to Show, where the picture is decoded, sized and drawn. A generation number,
 * raised by Stop, ties each posted call to the load it came from, so late calls have no effect.
 * The attachment builds the label and the banners, wires click and hover to them, and holds back
 * the first start until its own Start has been called.
 */
#include "Dialogs/Banners.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "Dialogs/ImageCxEx.h"
#include "Dialogs/ProgramImages.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "platform/DesktopOpen.h"
#include "platform/qt/ThreadPost.h"
#include "shared/TextConv.h"

CKVBannerLabel::CKVBannerLabel(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("1002"));
    setCursor(Qt::PointingHandCursor);
    // Only a starting value: setFixedSize in Show replaces it with the size of each valid picture.
    setMinimumSize(1, 1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CKVBannerLabel::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that was pressed, even when the pointer has left it. The
    // rect test lets the user cancel a click by dragging off the banner.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
    QLabel::mouseReleaseEvent(event);
}

void CKVBannerLabel::enterEvent(QEnterEvent* event)
{
    Q_EMIT hovered();
    QLabel::enterEvent(event);
}

CKVBanners::CKVBanners(QLabel* target, CKVResourceDataWorker* archive, SQLite::Database* db,
                       std::shared_ptr<IBannerClock> clock)
    : m_target(target),
      m_archive(archive),
      m_db(db),
      m_rotation([this](int index, std::shared_ptr<const CKVBannerRecord> record) {
          // On the rotation thread: the picture is decoded and swapped on
          // the UI thread. A call still queued when this object goes away is
          // dropped with it; one from before a reload is told by its number.
          const quint64 generation = m_generation;
          // The captured shared pointer keeps the record alive while the call waits, even if the
          // rotation's list is replaced meanwhile.
          kv::platform::PostToThreadOf(this, [this, index, record, generation] { Show(index, record, generation); });
      },
                 clock ? std::move(clock) : std::make_shared<CSteadyBannerClock>())
{
    Load();
}

CKVBanners::~CKVBanners()
{
    Stop();
}

// A database error is logged and leaves an empty list, so the window still opens and HasBanners
// tells the callers that there is nothing to start.
void CKVBanners::Load()
{
    try {
        m_rotation.SetBanners(LoadBanners(m_db, m_archive));
    } catch (const SQLite::ExceptionThrow& error) {
        CLogger::Error(std::string("CKVBanners::Load(): ") + Utf8ToAnsi(error.what()));
        m_rotation.SetBanners({});
    }
}

bool CKVBanners::Start()
{
    if (m_rotation.IsRunning())
        return true;
    if (!m_rotation.Start()) {
        CLogger::Error("CKVBanners::Start(): Couldn't start a animation thread");
        return false;
    }
    return true;
}

// The order matters: the rotation is stopped first, then the number is raised so that calls
// already queued are ignored. With generation 4 captured in a queued call, Stop makes it 5 and
// Show returns at once. The banners are dropped too, so Load must run before a new Start has
// anything to show.
void CKVBanners::Stop()
{
    m_rotation.Stop();
    ++m_generation;
    if (m_picture) {
        m_picture->Stop();
        m_picture.reset();
    }
    // The target is a QPointer, so a label destroyed earlier reads as null here.
    if (m_target)
        m_target->clear();
    m_shownIndex = -1;
    m_rotation.SetBanners({});
}

void CKVBanners::Reload()
{
    // Read before Stop, which would make the answer false.
    const bool wasRunning = m_rotation.IsRunning();
    Stop();
    Load();
    if (wasRunning)
        Start();
}

void CKVBanners::Show(int index, const std::shared_ptr<const CKVBannerRecord>& record, quint64 generation)
{
    if (generation != m_generation || !record)
        return;
    // The old picture is stopped and released before the new one is made, so two pictures do not
    // play into the same label.
    if (m_picture) {
        m_picture->Stop();
        m_picture.reset();
    }
    if (m_target)
        m_target->clear();
    m_shownIndex = index;
    auto picture = std::make_unique<CImageCxEx>();
    // The format is found from the bytes themselves. QByteArray then makes its own copy of them,
    // so the decoder's input does not depend on the record.
    const eImageType type = DetectImageType(record->CONTENT.data(), record->CONTENT.size());
    const QByteArray bytes(reinterpret_cast<const char*>(record->CONTENT.data()),
                           static_cast<qsizetype>(record->CONTENT.size()));
    picture->Decode(bytes, DecoderFormatOf(type));
    m_picture = std::move(picture);
    if (m_target) {
        // The control takes the picture's own size: drawn to the control,
        // the picture is neither stretched nor squashed, whatever size the
        // window around it has.
        if (m_picture->IsValid())
            m_target->setFixedSize(m_picture->Size());
        m_picture->Play(m_target, 0, 0, 1);
        m_picture->Draw();
    }
    // Sent even when the picture could not be decoded, since the index has changed all the same.
    Q_EMIT pictureChanged(index);
}

bool CKVBanners::OnClick()
{
    const std::string url = GetCurrentUrl();
    if (url.empty())
        return false;
    const std::wstring wide = AnsiToWide(url);
    if (kv::platform::ClassifyOpenTarget(wide) != kv::platform::eOpenTarget::WebAddress) {
        CLogger::Error("CKVBanners::OnClick(): the banner's address is not an http or https address; not opened");
        return false;
    }
    return kv::platform::GetDesktopOpener().Open(wide);
}

CKVBannerAttachment::CKVBannerAttachment(QWidget* bannerArea, QLabel* logo, QLabel* flame,
                                         std::function<void(const QString&)> setAddress,
                                         std::shared_ptr<IBannerClock> clock)
    : QObject(bannerArea), m_setAddress(std::move(setAddress))
{
    // Without a banner area both m_label and m_banners stay null, which is why Start, Reload and
    // ShowAddress test for it. The logo and the flame are still placed.
    if (bannerArea) {
        m_label = new CKVBannerLabel(bannerArea);
        if (!bannerArea->layout()) {
            auto* layout = new QVBoxLayout(bannerArea);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        bannerArea->layout()->addWidget(m_label);
        bannerArea->layout()->setAlignment(m_label, Qt::AlignCenter);
        m_banners = new CKVBanners(m_label, nullptr, nullptr, std::move(clock));
        // The constructor of CKVBanners takes no parent, so ownership is given here.
        m_banners->setParent(this);
        connect(m_label, &CKVBannerLabel::clicked, m_banners, [this] { m_banners->OnClick(); });
        connect(m_label, &CKVBannerLabel::hovered, this, &CKVBannerAttachment::ShowAddress);
        // A mouse resting on the banner causes no new enter event when the picture changes, so the
        // address is shown again from here.
        connect(m_banners, &CKVBanners::pictureChanged, this, [this] {
            if (m_label->underMouse())
                ShowAddress();
        });
    }
    // The logo and the flame in their own size: the label is sized to the
    // picture before it is drawn to the label.
    const auto place = [this](CImageCxEx*& picture, QLabel* label, const QString& name) {
        picture = new CImageCxEx(this);
        picture->SetImage(ProgramImage(name));
        label->setText(QString());
        if (picture->IsValid())
            label->setFixedSize(picture->Size());
        picture->Play(label, 0, 0, 1);
        picture->Draw();
    };
    if (logo)
        place(m_logo, logo, QStringLiteral("IDR_PNG_KOLVANE_BIG_LOGO"));
    if (flame)
        place(m_flame, flame, QStringLiteral("IDR_PNG_FIRE_BIG64"));
}

void CKVBannerAttachment::Start()
{
    // Set even when there are no banners yet. If the first exchange then brings some, Reload sees
    // the flag and starts them.
    m_shown = true;
    if (m_banners && m_banners->HasBanners())
        m_banners->Start();
}

void CKVBannerAttachment::Reload()
{
    if (!m_banners)
        return;
    // This restarts only a rotation that was running before; the test below covers one that had
    // nothing to run.
    m_banners->Reload();
    // Banners that arrived with this exchange start once the window was shown.
    if (m_shown && !m_banners->IsRunning() && m_banners->HasBanners())
        m_banners->Start();
}

void CKVBannerAttachment::ShowAddress()
{
    // The address callback may be empty, and calling an empty std::function would throw.
    if (!m_banners || !m_setAddress || !m_banners->HasBanners())
        return;
    const std::string url = m_banners->GetCurrentUrl();
    if (!url.empty())
        m_setAddress(QString::fromStdWString(AnsiToWide(url)));
}

CKVBannerAttachment* AttachBanners(QWidget* bannerArea, QLabel* logo, QLabel* flame,
                                   std::function<void(const QString&)> setAddress)
{
    return new CKVBannerAttachment(bannerArea, logo, flame, std::move(setAddress));
}
