// The portal's banners without widgets: their records as the query of the
// resource archive gives them, the picture type of their contents, and the
// rotation that shows one after another, each for its display time, on a
// thread of its own. The waits go through a clock that tests replace.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CKVResourceDataWorker;
namespace SQLite {
class Database;
}

// Picture types told by the first bytes of a picture.
enum class eImageType { Unknown, Jpeg, Png, Gif, Tiff, Bmp, Webp, Icon };

// At least 16 bytes are needed; fewer give Unknown.
eImageType DetectImageType(const uint8_t* data, size_t size);
// The decoder format for a type (a Qt image format name); null lets the
// decoder try every format it has (WEBP and Unknown).
const char* DecoderFormatOf(eImageType type);

struct CKVBannerRecord {
    int32_t ID = 0;
    std::string GID;
    std::string POSITION;
    std::string URL_CLICK;  // ANSI code page; empty: no link
    int32_t DISPLAY_TIME = 0;  // minutes
    std::vector<uint8_t> CONTENT;
};
using BannerList = std::vector<std::shared_ptr<const CKVBannerRecord>>;

// The query "/Sql/Selects/GetBanners.sql" of the archive, row by row. A
// query without one of the six columns raises the database wrapper's
// exception; a missing entry gives no banners (logged). The program's
// connection and archive when null.
BannerList LoadBanners(SQLite::Database* db = nullptr, CKVResourceDataWorker* archive = nullptr);

// How long a banner stays: its display time in minutes held to 1 .. 1440.
int64_t BannerDisplayMilliseconds(int32_t displayTimeMinutes);
// The wait of a rotation without banners.
constexpr int64_t kNoBannersWaitMs = 60000;

// A stop request the rotation's waits watch.
struct CStopSignal {
    std::mutex lock;
    std::condition_variable changed;
    bool stopped = false;
};

// Waits of the rotation.
class IBannerClock {
public:
    virtual ~IBannerClock() = default;
    // Waits up to `ms` milliseconds or until the stop is signalled; true when
    // stopped.
    virtual bool Wait(int64_t ms, CStopSignal& stop) = 0;
};

// Real time.
class CSteadyBannerClock : public IBannerClock {
public:
    bool Wait(int64_t ms, CStopSignal& stop) override;
};

// Time that moves only when told: waits end when Advance has moved the
// clock past their end (or on stop). For tests and the gallery.
class CManualBannerClock : public IBannerClock {
public:
    bool Wait(int64_t ms, CStopSignal& stop) override;
    void Advance(int64_t ms);
    int64_t Now() const { return m_now.load(); }
    // Waits (in real time, up to `patienceMs`) until some rotation waits on
    // this clock with `count` waits begun in total.
    bool WaitForWaits(size_t count, int64_t patienceMs = 30000);
    // The lengths of the waits begun, in order.
    std::vector<int64_t> Waits() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_waitBegun;
    std::atomic<int64_t> m_now{0};
    std::vector<CStopSignal*> m_waiting;
    std::vector<int64_t> m_waits;
};

// The rotation: shows banner 0, waits its display time, shows the next,
// wrapping after the last; without banners it waits a minute at a time.
// `show` runs on the rotation thread with the index and the record (which
// stays valid as long as the caller keeps the pointer).
class CKVBannerRotation {
public:
    using ShowFn = std::function<void(int index, std::shared_ptr<const CKVBannerRecord> record)>;

    CKVBannerRotation(ShowFn show, std::shared_ptr<IBannerClock> clock = std::make_shared<CSteadyBannerClock>());
    virtual ~CKVBannerRotation();
    CKVBannerRotation(const CKVBannerRotation&) = delete;
    CKVBannerRotation& operator=(const CKVBannerRotation&) = delete;

    // The banners shown by the next start (not while running).
    void SetBanners(BannerList banners);
    const BannerList& Banners() const { return m_banners; }

    // Starts the thread when not running; true when the rotation runs
    // afterwards, false (logged, the running flag clear) when the thread
    // could not be made.
    bool Start();
    // Ends the thread and waits for it; the banners stay.
    void Stop();
    bool IsRunning() const { return m_running; }
    // The index last shown (0 before any).
    int CurrentIndex() const { return m_index.load(); }
    // URL_CLICK of the banner at the current index; empty without banners.
    std::string GetCurrentUrl() const;

protected:
    // Makes the rotation thread; false when it could not be made.
    virtual bool StartThread(std::function<void()> body);

private:
    void Run(std::shared_ptr<CStopSignal> stop);

    ShowFn m_show;
    std::shared_ptr<IBannerClock> m_clock;
    BannerList m_banners;
    std::atomic<int> m_index{0};
    bool m_running = false;
    std::shared_ptr<CStopSignal> m_stop;
    std::thread m_thread;
};
