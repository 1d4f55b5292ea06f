// The portal's banners in the main window's banner area: loaded from the
// database, rotated on a worker thread (CKVBannerRotation), each picture
// decoded and swapped on the UI thread, a click opening the banner's web
// address. AttachBanners also puts the logo and the flame into their labels.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "Dialogs/model/BannerRotation.h"

class CImageCxEx;
class CKVResourceDataWorker;
namespace SQLite {
class Database;
}

// The banner control (1002): a label that reports clicks and the mouse
// entering it.
class CKVBannerLabel : public QLabel {
    Q_OBJECT
public:
    explicit CKVBannerLabel(QWidget* parent = nullptr);
Q_SIGNALS:
    void clicked();
    void hovered();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
};

class CKVBanners : public QObject {
    Q_OBJECT
public:
    // Loads the banners; the rotation starts with Start. The program's
    // connection and archive when null; the clock is real time when null.
    CKVBanners(QLabel* target, CKVResourceDataWorker* archive = nullptr, SQLite::Database* db = nullptr,
               std::shared_ptr<IBannerClock> clock = nullptr);
    ~CKVBanners() override;

    // Starts the rotation when it is not running; true when it runs
    // afterwards, false when its thread could not be made (logged).
    bool Start();
    // Stops, loads the banners again and, when it was running, starts again
    // with the first banner.
    void Reload();
    // Stops the rotation and drops the banners and the picture.
    void Stop();

    bool HasBanners() const { return !m_rotation.Banners().empty(); }
    size_t BannerCount() const { return m_rotation.Banners().size(); }
    bool IsRunning() const { return m_rotation.IsRunning(); }
    // URL_CLICK of the current banner (ANSI code page); empty without one.
    std::string GetCurrentUrl() const { return m_rotation.GetCurrentUrl(); }
    // Opens the current banner's address when it is an http or https
    // address; any other address is refused and logged. True when opened.
    bool OnClick();
    // The picture shown now; null when none.
    CImageCxEx* CurrentPicture() const { return m_picture.get(); }
    int CurrentIndex() const { return m_shownIndex; }

Q_SIGNALS:
    // A banner's picture was put in place (on the UI thread).
    void pictureChanged(int index);

private:
    void Load();
    void Show(int index, const std::shared_ptr<const CKVBannerRecord>& record, quint64 generation);

    QPointer<QLabel> m_target;
    CKVResourceDataWorker* m_archive;
    SQLite::Database* m_db;
    CKVBannerRotation m_rotation;
    std::unique_ptr<CImageCxEx> m_picture;
    int m_shownIndex = -1;
    quint64 m_generation = 0;
};

// What the main window keeps: the banners over its banner area, and the logo
// and flame pictures in their labels. Start on the window's first show,
// Reload after each successful exchange.
class CKVBannerAttachment : public QObject {
    Q_OBJECT
public:
    CKVBannerAttachment(QWidget* bannerArea, QLabel* logo, QLabel* flame,
                        std::function<void(const QString&)> setAddress, std::shared_ptr<IBannerClock> clock = nullptr);

    CKVBanners* Banners() const { return m_banners; }
    CKVBannerLabel* BannerLabel() const { return m_label; }

public Q_SLOTS:
    void Start();
    void Reload();

private:
    void ShowAddress();

    CKVBannerLabel* m_label = nullptr;
    CKVBanners* m_banners = nullptr;
    CImageCxEx* m_logo = nullptr;
    CImageCxEx* m_flame = nullptr;
    std::function<void(const QString&)> m_setAddress;
    bool m_shown = false;
};

// Makes the banner control inside the banner area, the banners over it, the
// logo and the flame; the attachment is a child of the banner area.
CKVBannerAttachment* AttachBanners(QWidget* bannerArea, QLabel* logo, QLabel* flame,
                                   std::function<void(const QString&)> setAddress);
