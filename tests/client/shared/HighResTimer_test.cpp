/*
 * Checks the timer and the transfer progress against exact intervals, with no sleeping. A test
 * makes a counter, hands it to the object, moves it between calls such as Start, Update and Stop,
 * and compares the results. The object has to see those later moves, so the counter is declared
 * first and outlives it. The progress tests also set and read fields directly, to check the sample
 * ring and the display flag apart from the texts.
 */
#include "shared/HighResTimer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A counter that ticks once a microsecond and moves only when told.
class FakeCounter : public ICounterSource {
public:
    explicit FakeCounter(double frequency = 1e6) : m_frequency(frequency) {}
    double Frequency() const override { return m_frequency; }
    double Now() const override { return m_now; }
    // Turns milliseconds into ticks: 1500 ms at 1e6 ticks a second adds 1,500,000. At frequency 0
    // the counter stands still.
    void AdvanceMs(double ms) { m_now += ms * m_frequency / 1000.0; }

private:
    double m_frequency;
    double m_now = 5e9;  // a counter is never 0 once the system runs
};

TEST(HighResTimer, ReportsTheWholeIntervalInEveryUnit) {
    FakeCounter counter;
    CHighResTimer timer(counter);
    timer.Start();
    counter.AdvanceMs(1500);
    timer.Stop();
    EXPECT_TRUE(timer.IsValid());
    EXPECT_DOUBLE_EQ(timer.Milliseconds(), 1500.0);
    EXPECT_EQ(timer.WholeMilliseconds(), 1500);
    EXPECT_DOUBLE_EQ(timer.Seconds(), 1.5);
    EXPECT_EQ(timer.WholeSeconds(), 1);
    EXPECT_DOUBLE_EQ(timer.Minutes(), 0.025);
    EXPECT_EQ(timer.WholeMinutes(), 0);

    // 3 years of 365.25 days, 2 months of 30.4375 days and one second:
    // 99,932,401,000 ms. Each unit counts the whole interval.
    timer.Start();
    counter.AdvanceMs(99932401000.0);
    timer.Stop();
    // This passes the 32-bit range of 4,294,967,296, so the result has to be 64-bit. The second
    // Start begins afresh, or the earlier 1500 ms would show here.
    EXPECT_EQ(timer.WholeMilliseconds(), 99932401000);
    EXPECT_EQ(timer.WholeSeconds(), 99932401);
    EXPECT_EQ(timer.WholeMinutes(), 1665540);   // 1,665,540.0167
    EXPECT_EQ(timer.WholeHours(), 27759);       // 27,759.0003
    EXPECT_EQ(timer.WholeDays(), 1156);         // 1,156.625
    EXPECT_EQ(timer.WholeMonths(), 38);         // 38.0000004
    EXPECT_EQ(timer.WholeYears(), 3);           // 3.1666667
    EXPECT_NEAR(timer.Days(), 1156.625011574, 1e-6);
    EXPECT_NEAR(timer.Years(), 3.166666698355, 1e-9);
    EXPECT_NEAR(timer.Months(), 38.000000380257, 1e-9);
}

TEST(HighResTimer, NeverStartedOrWithoutCounterReportsZeros) {
    FakeCounter counter;
    CHighResTimer idle(counter);
    // The counter already stands at 5e9 ticks. Taking a missing start as 0 would report 5000 s, or
    // 01:23:20, in place of zeros.
    idle.Update();
    EXPECT_FALSE(idle.IsValid());
    EXPECT_EQ(idle.Milliseconds(), 0.0);
    EXPECT_EQ(idle.FormatElapsed(), "00:00:00");

    CHighResTimer onlyStopped(counter);
    onlyStopped.Stop();
    EXPECT_FALSE(onlyStopped.IsValid());
    EXPECT_EQ(onlyStopped.WholeSeconds(), 0);

    // Frequency 0 means there is no counter. Dividing by it would give 0 / 0, so the timer stays
    // invalid even after a Start and a Stop.
    FakeCounter none(0);
    CHighResTimer noCounter(none);
    noCounter.Start();
    none.AdvanceMs(10);
    noCounter.Stop();
    EXPECT_FALSE(noCounter.IsValid());
    EXPECT_EQ(noCounter.Milliseconds(), 0.0);
}

TEST(HighResTimer, ResetClearsResultsButKeepsCounts) {
    FakeCounter counter;
    CHighResTimer timer(counter);
    timer.Start();
    counter.AdvanceMs(2000);
    timer.Stop();
    timer.Reset();
    EXPECT_FALSE(timer.IsValid());
    EXPECT_EQ(timer.WholeSeconds(), 0);
    // Update works the 2 s out again with no new Start, so the start count must outlive Reset.
    timer.Update();
    EXPECT_EQ(timer.WholeSeconds(), 2);
}

TEST(HighResTimer, FormatElapsed) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Fractions are cut and hours wrap at a day: 3725 s is 1 h 2 min 5 s, while 90000 s is 25 h
    // and shows as 01:00:00.
    const Case cases[] = {
        {0.5, "00:00:00"}, {5, "00:00:05"}, {3725, "01:02:05"}, {86399, "23:59:59"}, {90000, "01:00:00"},
    };
    for (const auto& c : cases) {
        FakeCounter counter;
        CHighResTimer timer(counter);
        timer.Start();
        counter.AdvanceMs(c.seconds * 1000);
        timer.Stop();
        EXPECT_EQ(timer.FormatElapsed(), c.text) << c.seconds;
    }
}

TEST(HighResTimer, SystemCounterMeasuresForward) {
    CHighResTimer timer;
    timer.Start();
    timer.Stop();
    EXPECT_TRUE(timer.IsValid());
    EXPECT_GE(timer.Milliseconds(), 0.0);
}

TEST(TransferProgress, FormattingHelpers) {
    struct Case {
        double rate;
        const char* text;
    };
    // A unit takes over at exactly 1024 of the one below. 1.25 GiB lies halfway and prints as 1.2,
    // since an exact tie rounds to the even digit. Nothing follows PiB, so 2^61 bytes shows as
    // 2048 of them.
    const Case cases[] = {
        {0, "0.0 Bytes/s"},
        {512, "512.0 Bytes/s"},
        {1023.9, "1023.9 Bytes/s"},
        {1024, "1.0 KiB/s"},
        {1536, "1.5 KiB/s"},
        {3.0 * (1 << 20), "3.0 MiB/s"},
        {std::ldexp(1.25, 30), "1.2 GiB/s"},
        {std::ldexp(2.0, 40), "2.0 TiB/s"},
        {std::ldexp(7.0, 50), "7.0 PiB/s"},
        {std::ldexp(2.0, 60), "2048.0 PiB/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatTransferSpeed(c.rate), c.text) << c.rate;

    EXPECT_EQ(TwoDigits(0), "00");
    EXPECT_EQ(TwoDigits(5), "05");
    EXPECT_EQ(TwoDigits(123), "123");
    EXPECT_EQ(FormatDouble("%0.3f", 2.5), "2.500");
    EXPECT_EQ(FormatDouble("%.0f", 1e300).size(), 301u);
}

TEST(TransferProgress, OutlierSamplesAreDropped) {
    FakeCounter counter;
    CTransferProgress progress(counter);
    progress.m_overallRate = 100;
    // Against an overall rate of 100, 250 is dropped while 150 and 190 are kept. A dropped sample
    // still uses up its slot, which holds 0, so 150 lands in slot 1. That 0 does not count in the
    // average: it is 150, then (150 + 50) / 2 = 100.
    progress.AddSample(250);
    EXPECT_EQ(progress.m_samples[0], 0.0);
    EXPECT_EQ(progress.m_smoothedRate, 0.0);
    progress.AddSample(150);
    EXPECT_EQ(progress.m_samples[1], 150.0);
    EXPECT_EQ(progress.m_smoothedRate, 150.0);
    progress.AddSample(50);
    EXPECT_EQ(progress.m_smoothedRate, 100.0);

    // The ring wraps after 16 samples.
    for (int i = 0; i < 13; ++i)
        progress.AddSample(10);
    // The index rests one past the last slot; the next sample goes to slot 0 and leaves it at 1.
    EXPECT_EQ(progress.m_nextSample, 16u);
    progress.AddSample(190);
    EXPECT_EQ(progress.m_samples[0], 190.0);
    EXPECT_EQ(progress.m_nextSample, 1u);
}

TEST(TransferProgress, IncrementsGiveRatesTextsAndDisplayFlag) {
    FakeCounter counter;
    CTransferProgress progress(counter);
    progress.Start();
    EXPECT_EQ(progress.m_mode, CTransferProgress::Increments);

    counter.AdvanceMs(1000);
    progress.Update(2048);
    EXPECT_DOUBLE_EQ(progress.m_currentRate, 2048.0);
    EXPECT_EQ(progress.m_bytesDone, 2048);
    EXPECT_DOUBLE_EQ(progress.m_overallRate, 2048.0);
    EXPECT_DOUBLE_EQ(progress.m_smoothedRate, 2048.0);
    EXPECT_EQ(progress.m_speedText, "2.0 KiB/s");
    EXPECT_EQ(progress.m_overallSpeedText, "2.0 KiB/s");
    EXPECT_EQ(progress.m_elapsedText, "00:00:01");
    EXPECT_FALSE(progress.m_display);

    counter.AdvanceMs(400);
    // The rate covers the time since the last update: 1024 bytes in 0.4 s is 2560 a second.
    progress.Update(1024);
    EXPECT_DOUBLE_EQ(progress.m_currentRate, 2560.0);
    EXPECT_FALSE(progress.m_display);  // 1.4 s since Start

    counter.AdvanceMs(200);
    // The flag depends on time, so a piece of 0 bytes can set it too.
    progress.Update(0);
    EXPECT_TRUE(progress.m_display);  // 1.6 s: due, and the display timer restarts

    counter.AdvanceMs(1000);
    progress.Update(1024);
    EXPECT_FALSE(progress.m_display);
    // This makes 1501 ms since the restart at 1.6 s. Counted from Start, the flag would have been
    // due one update earlier.
    counter.AdvanceMs(501);
    progress.Update(1024);
    EXPECT_TRUE(progress.m_display);
    EXPECT_EQ(progress.m_bytesDone, 5120);
}

TEST(TransferProgress, RunningTotalsAndZeroIntervals) {
    FakeCounter counter;
    CTransferProgress progress(counter);
    progress.Start();
    progress.m_mode = CTransferProgress::RunningTotals;

    counter.AdvanceMs(500);
    progress.Update(1000);
    EXPECT_DOUBLE_EQ(progress.m_currentRate, 2000.0);
    counter.AdvanceMs(500);
    // In this mode Update takes the total so far: 1500 - 1000 = 500 bytes in 0.5 s gives 1000 a
    // second.
    progress.Update(1500);
    EXPECT_DOUBLE_EQ(progress.m_currentRate, 1000.0);
    EXPECT_EQ(progress.m_bytesDone, 1500);
    EXPECT_DOUBLE_EQ(progress.m_overallRate, 1500.0);

    // A piece within the same tick has no rate and leaves the texts readable.
    progress.Update(1600);
    // 100 bytes in no time would be infinite, and one such sample would spoil the average.
    EXPECT_EQ(progress.m_currentRate, 0.0);
    EXPECT_TRUE(std::isfinite(progress.m_smoothedRate));
    EXPECT_EQ(progress.m_overallSpeedText, "1.6 KiB/s");
}

TEST(TransferProgress, ResetClearsEverything) {
    FakeCounter counter;
    CTransferProgress progress(counter);
    progress.Start();
    counter.AdvanceMs(2000);
    progress.Update(4096);
    progress.Reset();
    EXPECT_FALSE(progress.m_display);
    EXPECT_EQ(progress.m_bytesDone, 0);
    EXPECT_EQ(progress.m_overallRate, 0.0);
    EXPECT_EQ(progress.m_smoothedRate, 0.0);
    EXPECT_TRUE(progress.m_speedText.empty());
    EXPECT_TRUE(progress.m_elapsedText.empty());
    for (double sample : progress.m_samples)
        EXPECT_EQ(sample, 0.0);
}

}  // namespace
