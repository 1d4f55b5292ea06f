/*
 * Loads banner records from the database and shows them in turn on a worker thread. The owner
 * calls SetBanners, then Start; Run publishes the current index, calls the show callback and waits
 * on the clock until the display time is over or a stop is signalled. The owner and the thread
 * share the atomic index and a CStopSignal, while the banner list stays fixed during a run. Stop
 * sets the flag, wakes the wait and joins the thread.
 */
#include "Dialogs/model/BannerRotation.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include "KVConnection.h"
#include "KVResourceDataWorker.h"
#include "Logger.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

eImageType DetectImageType(const uint8_t* data, size_t size)
{
    // The furthest test below reads bytes 8 to 11, so this one check covers every comparison.
    if (!data || size < 16)
        return eImageType::Unknown;
    // Lengths are passed explicitly because some signatures contain zero bytes, which would end a
    // C string early.
    const auto starts = [data](const char* magic, size_t length, size_t offset = 0) {
        return std::memcmp(data + offset, magic, length) == 0;
    };
    if (starts("\xFF\xD8\xFF", 3))
        return eImageType::Jpeg;
    if (starts("\x89PNG\r\n\x1A\n", 8))
        return eImageType::Png;
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return eImageType::Gif;
    if (starts("II\x2A\x00", 4) || starts("MM\x00\x2A", 4))
        return eImageType::Tiff;
    if (starts("BM", 2))
        return eImageType::Bmp;
    // RIFF is a container for other formats too, so the form name at offset 8 must match as well.
    if (starts("RIFF", 4) && starts("WEBP", 4, 8))
        return eImageType::Webp;
    if (starts("\x00\x00\x01\x00", 4) || starts("\x00\x00\x02\x00", 4))
        return eImageType::Icon;
    return eImageType::Unknown;
}

const char* DecoderFormatOf(eImageType type)
{
    switch (type) {
    case eImageType::Jpeg: return "JPEG";
    case eImageType::Png: return "PNG";
    case eImageType::Gif: return "GIF";
    case eImageType::Tiff: return "TIFF";
    case eImageType::Bmp: return "BMP";
    case eImageType::Icon: return "ICO";
    case eImageType::Webp:
    case eImageType::Unknown: break;
    }
    return nullptr;
}

BannerList LoadBanners(SQLite::Database* db, CKVResourceDataWorker* archive)
{
    if (!db)
        db = g_pDataBase;
    if (!archive)
        archive = g_pResourceData;
    BannerList banners;
    std::string sql;
    if (!db || !archive || !archive->GetText(sql, "/Sql/Selects/GetBanners.sql")) {
        CLogger::Error("LoadBanners(): no query \"/Sql/Selects/GetBanners.sql\"");
        return banners;
    }
    // The script is stored in the ANSI code page, while SQLite takes UTF-8.
    SQLite::Statement query(*db, AnsiToUtf8(sql));
    while (query.executeStep()) {
        auto record = std::make_shared<CKVBannerRecord>();
        record->ID = static_cast<int32_t>(query.getColumn("ID").getInt64());
        record->GID = query.getColumn("GID").getString();
        record->POSITION = query.getColumn("POSITION").getString();
        record->URL_CLICK = Utf8ToAnsi(query.getColumn("URL_CLICK").getString());
        record->DISPLAY_TIME = static_cast<int32_t>(query.getColumn("DISPLAY_TIME").getInt64());
        const SQLite::Column content = query.getColumn("CONTENT");
        // The blob belongs to the statement and is valid only until the next step, so it is copied
        // into the record. A null or empty blob leaves CONTENT empty.
        const auto* bytes = static_cast<const uint8_t*>(content.getBlob());
        const int length = content.getBytes();
        if (bytes && length > 0)
            record->CONTENT.assign(bytes, bytes + length);
        banners.push_back(std::move(record));
    }
    return banners;
}

int64_t BannerDisplayMilliseconds(int32_t displayTimeMinutes)
{
    // 0 or a negative time becomes 1 minute (60000 ms), and 2000 becomes 1440 minutes (86400000
    // ms), so a rotation never spins without a pause.
    const int64_t minutes = std::clamp<int64_t>(displayTimeMinutes, 1, 1440);
    return minutes * 60000;
}

bool CSteadyBannerClock::Wait(int64_t ms, CStopSignal& stop)
{
    std::unique_lock<std::mutex> lock(stop.lock);
    // The predicate is tested before sleeping and after each wake-up, so a stop signalled earlier
    // returns at once and a spurious wake-up does not end the wait.
    return stop.changed.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(ms, 0)),
                                 [&stop] { return stop.stopped; });
}

bool CManualBannerClock::Wait(int64_t ms, CStopSignal& stop)
{
    // With the clock at 1000 and ms 60000 the deadline is 61000, reached by one Advance(60000) or
    // several smaller ones.
    const int64_t deadline = m_now.load() + std::max<int64_t>(ms, 0);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Registered before sleeping so that Advance can find this signal. If the clock moves in
        // between, the predicate below sees the new time and does not sleep.
        m_waiting.push_back(&stop);
        m_waits.push_back(ms);
    }
    m_waitBegun.notify_all();
    bool stopped;
    {
        std::unique_lock<std::mutex> lock(stop.lock);
        stop.changed.wait(lock, [&] { return stop.stopped || m_now.load() >= deadline; });
        stopped = stop.stopped;
    }
    // Taken only after stop.lock is released: Advance locks m_lock first and then the signal, so
    // holding both here in the opposite order could deadlock.
    std::lock_guard<std::mutex> guard(m_lock);
    m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), &stop));
    return stopped;
}

void CManualBannerClock::Advance(int64_t ms)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_now += ms;
    for (CStopSignal* signal : m_waiting) {
        // Holding the signal's lock keeps the notification from falling between a waiter's test of
        // the time and its sleep, where it would be lost.
        std::lock_guard<std::mutex> lock(signal->lock);
        signal->changed.notify_all();
    }
}

bool CManualBannerClock::WaitForWaits(size_t count, int64_t patienceMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // m_waits never shrinks, so finished waits count too; false means the patience ran out first.
    return m_waitBegun.wait_for(lock, std::chrono::milliseconds(patienceMs),
                                [&] { return m_waits.size() >= count; });
}

std::vector<int64_t> CManualBannerClock::Waits() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_waits;
}

CKVBannerRotation::CKVBannerRotation(ShowFn show, std::shared_ptr<IBannerClock> clock)
    : m_show(std::move(show)), m_clock(std::move(clock))
{
}

CKVBannerRotation::~CKVBannerRotation()
{
    // The thread uses this object, and destroying a joinable std::thread would terminate the
    // program.
    Stop();
}

void CKVBannerRotation::SetBanners(BannerList banners)
{
    // During a run the call is ignored, because Run reads the list without a lock.
    if (m_running)
        return;
    m_banners = std::move(banners);
    m_index = 0;
}

bool CKVBannerRotation::StartThread(std::function<void()> body)
{
    try {
        m_thread = std::thread(std::move(body));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool CKVBannerRotation::Start()
{
    if (m_running)
        return true;
    // Each start gets a fresh signal, since a used one stays stopped and would end the new thread
    // at its first wait.
    m_stop = std::make_shared<CStopSignal>();
    m_index = 0;
    m_running = true;
    std::shared_ptr<CStopSignal> stop = m_stop;
    if (!StartThread([this, stop] { Run(stop); })) {
        CLogger::Error("CKVBannerRotation::Start(): Couldn't start a animation thread");
        m_running = false;
        return false;
    }
    return true;
}

// Returns only after a show callback in progress has finished, so that callback must not wait for
// the thread calling Stop. Harmless when nothing runs.
void CKVBannerRotation::Stop()
{
    if (m_stop) {
        {
            std::lock_guard<std::mutex> lock(m_stop->lock);
            // Set under the lock; otherwise the thread could test the flag, miss the notification
            // and sleep out its full display time.
            m_stop->stopped = true;
        }
        m_stop->changed.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
    m_stop.reset();
    m_running = false;
}

std::string CKVBannerRotation::GetCurrentUrl() const
{
    const int index = m_index.load();
    if (index < 0 || static_cast<size_t>(index) >= m_banners.size())
        return {};
    return m_banners[static_cast<size_t>(index)]->URL_CLICK;
}

void CKVBannerRotation::Run(std::shared_ptr<CStopSignal> stop)
{
    // The banners do not change while the thread runs (they are set only
    // when stopped), so the thread reads them without a lock.
    const BannerList& banners = m_banners;
    size_t index = 0;
    m_index = 0;
    for (;;) {
        if (banners.empty()) {
            // The list cannot change during a run, so only a stop leaves this branch.
            if (m_clock->Wait(kNoBannersWaitMs, *stop))
                return;
            continue;
        }
        const std::shared_ptr<const CKVBannerRecord>& record = banners[index];
        // Published before the callback, so GetCurrentUrl called from it already gives this
        // banner's link.
        m_index = static_cast<int>(index);
        if (m_show)
            m_show(static_cast<int>(index), record);
        const bool stopped = m_clock->Wait(BannerDisplayMilliseconds(record->DISPLAY_TIME), *stop);
        // With three banners, 2 is followed by 0; a single banner is shown again after each wait.
        index = (index + 1) % banners.size();
        if (stopped)
            return;
    }
}
