/*
 * Covers three things: recognising an image format from its first bytes, the timed rotation of
 * banners, and reading the banners from the database. The rotation tests replace real time with a
 * CManualBannerClock that moves only when told to. They wait until the rotation has entered its
 * next wait and only then advance the clock, which keeps the rotation and the test in step. The
 * loading test works on the BANNER table through g_pDataBase.
 */
#include "Dialogs/model/BannerRotation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SQLiteCpp/SQLiteCpp.h"
#include "client/DbTestEnv.h"

namespace {

// Pads with spaces up to size and never cuts, since the larger of the two lengths wins. An 8-byte
// PNG signature thus becomes 16 bytes, the least that DetectImageType looks at.
std::vector<uint8_t> Bytes(const std::string& start, size_t size = 16)
{
    std::vector<uint8_t> bytes(start.begin(), start.end());
    bytes.resize(std::max(size, bytes.size()), 0x20);
    return bytes;
}

// The minutes are stored as given, even 0 or 5000; the limits apply when the rotation works out
// how long to wait.
std::shared_ptr<const CKVBannerRecord> Banner(int id, int minutes, const std::string& url = std::string())
{
    auto record = std::make_shared<CKVBannerRecord>();
    record->ID = id;
    record->DISPLAY_TIME = minutes;
    record->URL_CLICK = url;
    return record;
}

// What the rotation showed, in order, with the clock's time.
struct Shown {
    // Guards events, which the rotation's callback appends to while the test is waiting.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::pair<int, int64_t>> events;
    // Returns false after 30 seconds of real time, so a stuck rotation fails the test instead of
    // hanging it. The predicate also covers events that arrived before the call.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return events.size() >= count; });
    }
};

}  // namespace

TEST(DetectImageType, TheMagicTable)
{
    // Starts that contain zero bytes are given an explicit length, because a string built from a
    // plain literal ends at the first zero. The two RIFF rows share their first eight bytes, so
    // only the WEBP or WAVE that follows can tell them apart.
    const struct {
        std::string start;
        eImageType type;
        const char* format;
    } cases[] = {
        {"\xFF\xD8\xFF\xE0", eImageType::Jpeg, "JPEG"},
        {"\x89PNG\r\n\x1A\n", eImageType::Png, "PNG"},
        {"GIF87a", eImageType::Gif, "GIF"},
        {"GIF89a", eImageType::Gif, "GIF"},
        {"GIF90a", eImageType::Unknown, nullptr},
        {std::string("II\x2A\x00", 4), eImageType::Tiff, "TIFF"},
        {std::string("MM\x00\x2A", 4), eImageType::Tiff, "TIFF"},
        {"BM", eImageType::Bmp, "BMP"},
        {std::string("RIFF\x10\x00\x00\x00WEBP", 12), eImageType::Webp, nullptr},
        {std::string("RIFF\x10\x00\x00\x00WAVE", 12), eImageType::Unknown, nullptr},
        {std::string("\x00\x00\x01\x00", 4), eImageType::Icon, "ICO"},
        {std::string("\x00\x00\x02\x00", 4), eImageType::Icon, "ICO"},
        // A leading zero byte is not enough for an icon.
        {std::string("\x00\x00\x03\x00", 4), eImageType::Unknown, nullptr},
        {std::string("\x00\x01\x01\x00", 4), eImageType::Unknown, nullptr},
        {"<svg>", eImageType::Unknown, nullptr},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> data = Bytes(c.start);
        const eImageType type = DetectImageType(data.data(), data.size());
        EXPECT_EQ(type, c.type) << c.start;
        // A null format has two meanings in the table: the type is unknown, or, as with WebP, it
        // is recognised but has no decoder name.
        const char* format = DecoderFormatOf(type);
        if (c.format)
            EXPECT_STREQ(format, c.format);
        else
            EXPECT_EQ(format, nullptr);
    }
    // Fewer than 16 bytes: unknown whatever they are.
    const std::vector<uint8_t> png = Bytes("\x89PNG\r\n\x1A\n", 15);
    EXPECT_EQ(DetectImageType(png.data(), 15), eImageType::Unknown);
    EXPECT_EQ(DetectImageType(nullptr, 0), eImageType::Unknown);
}

TEST(BannerRotation, DisplayTimeIsHeldBetweenOneMinuteAndOneDay)
{
    // One minute is 60000 milliseconds and the minutes are held to 1 through 1440, so 0 and -5
    // both give 60000 and 3 gives 180000.
    EXPECT_EQ(BannerDisplayMilliseconds(0), 60000);
    EXPECT_EQ(BannerDisplayMilliseconds(-5), 60000);
    EXPECT_EQ(BannerDisplayMilliseconds(3), 180000);
    EXPECT_EQ(BannerDisplayMilliseconds(1440), 86400000);
    // 2147483647 * 60000 does not fit in 32 bits, so this also shows that the upper limit holds
    // without an overflow.
    EXPECT_EQ(BannerDisplayMilliseconds(2147483647), 86400000);
}

TEST(BannerRotation, EachBannerStaysForItsDisplayTimeAndTheRotationWraps)
{
    // The clock and the record are declared before the rotation because its callback refers to
    // both; locals are destroyed in reverse order, so they outlast it.
    auto clock = std::make_shared<CManualBannerClock>();
    Shown shown;
    CKVBannerRotation rotation(
        [&](int index, std::shared_ptr<const CKVBannerRecord>) {
            std::lock_guard<std::mutex> guard(shown.lock);
            shown.events.emplace_back(index, clock->Now());
            shown.changed.notify_all();
        },
        clock);
    // Display times of 2, 0 and 5000 minutes become waits of 120000, 60000 (raised to one minute)
    // and 86400000 (cut to one day).
    rotation.SetBanners({Banner(1, 2, "https://one.example/"), Banner(2, 0), Banner(3, 5000)});
    ASSERT_TRUE(rotation.Start());
    EXPECT_TRUE(rotation.Start());  // a second start while running changes nothing

    ASSERT_TRUE(shown.WaitFor(1));
    // Advancing before the rotation has entered its wait would make that wait start from a later
    // time, so each step forward is preceded by this check.
    ASSERT_TRUE(clock->WaitForWaits(1));
    EXPECT_EQ(rotation.GetCurrentUrl(), "https://one.example/");
    // The change is due at 120000: this step stops one millisecond short and the next one reaches
    // it. The recorded time is compared at the end.
    clock->Advance(119999);  // not yet
    clock->Advance(1);
    ASSERT_TRUE(shown.WaitFor(2));
    ASSERT_TRUE(clock->WaitForWaits(2));
    EXPECT_EQ(rotation.GetCurrentUrl(), "");
    clock->Advance(60000);
    ASSERT_TRUE(shown.WaitFor(3));
    ASSERT_TRUE(clock->WaitForWaits(3));
    clock->Advance(86400000);
    ASSERT_TRUE(shown.WaitFor(4));
    ASSERT_TRUE(clock->WaitForWaits(4));
    rotation.Stop();
    EXPECT_FALSE(rotation.IsRunning());

    // The times add up the waits: 120000, then 120000 + 60000 = 180000, then a whole day more,
    // when the rotation wraps to index 0.
    const std::vector<std::pair<int, int64_t>> expected = {
        {0, 0}, {1, 120000}, {2, 180000}, {0, 180000 + 86400000}};
    // Read without the lock, which relies on Stop having ended the callbacks.
    EXPECT_EQ(shown.events, expected);
    // The fourth wait is the first banner's again; it is listed although Stop cut it short.
    EXPECT_EQ(clock->Waits(), (std::vector<int64_t>{120000, 60000, 86400000, 120000}));
}

TEST(BannerRotation, WithoutBannersItWaitsAMinuteAtATimeAndStopsAtOnce)
{
    auto clock = std::make_shared<CManualBannerClock>();
    int shows = 0;
    CKVBannerRotation rotation([&](int, std::shared_ptr<const CKVBannerRecord>) { ++shows; }, clock);
    ASSERT_TRUE(rotation.Start());
    ASSERT_TRUE(clock->WaitForWaits(1));
    // With an empty list the rotation shows nothing and begins another wait of one minute, which
    // the next check sees.
    clock->Advance(60000);
    ASSERT_TRUE(clock->WaitForWaits(2));
    rotation.Stop();  // ends the wait without moving the clock
    EXPECT_EQ(shows, 0);
    EXPECT_EQ(clock->Waits(), (std::vector<int64_t>{60000, 60000}));
    EXPECT_EQ(rotation.GetCurrentUrl(), "");
    // A stopped rotation starts again with the first banner.
    rotation.SetBanners({Banner(9, 1, "http://nine.example/")});
    ASSERT_TRUE(rotation.Start());
    // The clock goes on counting across the restart, so the first wait of the second run is number
    // 3. The banner is shown before that wait begins, so its link and the show count can be
    // checked now.
    ASSERT_TRUE(clock->WaitForWaits(3));
    EXPECT_EQ(rotation.GetCurrentUrl(), "http://nine.example/");
    EXPECT_EQ(shows, 1);
}

namespace {

// Stands in for a system that cannot create a thread: the work passed to StartThread is dropped
// and failure is reported.
class NoThreadRotation : public CKVBannerRotation {
public:
    using CKVBannerRotation::CKVBannerRotation;

protected:
    bool StartThread(std::function<void()>) override { return false; }
};

}  // namespace

TEST(BannerRotation, AFailedStartIsReportedAndCanBeTriedAgain)
{
    NoThreadRotation rotation([](int, std::shared_ptr<const CKVBannerRecord>) {},
                              std::make_shared<CManualBannerClock>());
    EXPECT_FALSE(rotation.Start());
    EXPECT_FALSE(rotation.IsRunning());
    // Start returns true on a rotation that is already running, so a second false shows that the
    // failed attempt did not leave it marked as running.
    EXPECT_FALSE(rotation.Start());
}

namespace {

class BannerLoadTest : public kv::test::DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        Open(exePath);
    }
};

}  // namespace

TEST_F(BannerLoadTest, TheQueryGivesTheBannersInDisplayOrder)
{
    // Removes the rows already in the table, so that the count of two below is exact.
    g_pDataBase->exec("delete from BANNER;");
    SQLite::Statement insert(*g_pDataBase, "insert into BANNER (ID, GID, POSITION, URL_CLICK, DISPLAY_TIME, CONTENT) "
                                           "values (?, ?, ?, ?, ?, ?)");
    const auto add = [&](int id, const char* position, const char* url, int minutes, const std::string& content) {
        // One prepared statement serves all the rows, and SQLite takes new bindings only after a
        // reset.
        insert.reset();
        insert.bind(1, id);
        insert.bind(2, std::string("G") + std::to_string(id));
        insert.bind(3, position);
        // A reset keeps the old bindings, so a missing link has to be bound as NULL. Otherwise
        // banner 4, added after banner 5, would be stored with the link of banner 5.
        if (url)
            insert.bind(4, url);
        else
            insert.bind(4);
        insert.bind(5, minutes);
        insert.bind(6, content.data(), static_cast<int>(content.size()));
        insert.exec();
    };
    // The row with position 2 goes in first, so a result in order of insertion would fail the
    // checks below.
    add(5, "2", "https://b.example/", 3, "GIF89a-second-banner");
    add(4, "1", nullptr, 1, "\x89PNG\r\n\x1A\n-first-banner");
    const BannerList banners = LoadBanners(g_pDataBase, resources.get());
    ASSERT_EQ(banners.size(), 2u);
    EXPECT_EQ(banners[0]->ID, 4);
    // The NULL link arrives as an empty string.
    EXPECT_EQ(banners[0]->URL_CLICK, "");
    EXPECT_EQ(banners[0]->DISPLAY_TIME, 1);
    EXPECT_EQ(banners[1]->GID, "G5");
    EXPECT_EQ(banners[1]->URL_CLICK, "https://b.example/");
    EXPECT_EQ(std::string(banners[1]->CONTENT.begin(), banners[1]->CONTENT.end()), "GIF89a-second-banner");
}
