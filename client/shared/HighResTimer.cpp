/*
 * Turns pairs of counter readings into intervals, and builds the rates and texts of a transfer
 * from three such timers. CTransferProgress::Start comes first, since a timer without a start
 * count stays invalid and gives rates of 0. Each Update then closes the interval of one piece,
 * feeds its rate into the sample ring, refreshes the overall figures and opens the next interval.
 * The ring and the overall rate carry over between updates, so the order of steps inside Update
 * affects the result.
 */
#include "shared/HighResTimer.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr double kMsPerSecond = 1000.0;
constexpr double kMsPerMinute = 60000.0;
constexpr double kMsPerHour = 3600000.0;
constexpr double kMsPerDay = 8.64e7;
// Twelve of these months make exactly one year below: 12 * 2.6298e9 = 3.15576e10.
constexpr double kMsPerMonth = 2.6298e9;
constexpr double kMsPerYear = 3.15576e10;

class MonotonicCounter : public ICounterSource {
public:
    double Frequency() const override { return 1e9; }
    double Now() const override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // A double holds whole nanoseconds exactly up to 2^53, about 104 days on this clock;
        // beyond that readings round to steps of a few nanoseconds, which does not matter for
        // millisecond results.
        return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
    }
};

// Truncation toward zero that stays defined for values beyond 64 bits.
int64_t Whole(double value) {
    // The bound lies just under 2^63 (about 9.223e18), past which the cast is undefined. Written
    // as a negation, the test also sends NaN to 0.
    if (!(value > -9.2e18 && value < 9.2e18))
        return 0;
    return static_cast<int64_t>(value);
}

}  // namespace

const ICounterSource& SystemCounter() {
    // Timers keep a pointer to their source, so this one must live as long as the program.
    static const MonotonicCounter counter;
    return counter;
}

// ---------------------------------------------------------------------------

CHighResTimer::CHighResTimer(const ICounterSource& counter) : m_counter(&counter), m_frequency(counter.Frequency()) {}

// On a restart the previous stop count is still in place, so results mean something only after the
// next Stop.
void CHighResTimer::Start() {
    m_start = m_counter->Now();
    Update();
}

void CHighResTimer::Stop() {
    m_stop = m_counter->Now();
    Update();
}

void CHighResTimer::Reset() {
    m_valid = false;
    m_ms = m_seconds = m_minutes = m_hours = m_days = m_months = m_years = 0;
    m_wholeMs = m_wholeSeconds = m_wholeMinutes = m_wholeHours = m_wholeDays = m_wholeMonths = m_wholeYears = 0;
}

void CHighResTimer::Update() {
    Reset();
    // A count of 0 stands for "not taken", so a source whose count is 0 at Start yields no
    // interval.
    if (m_stop == 0 || m_start == 0 || m_frequency == 0)
        return;
    // With 1e9 counts per second, a difference of 1.5e9 gives 1500 ms, 1.5 s and 1 whole second.
    m_ms = (m_stop - m_start) / m_frequency * 1000.0;
    m_seconds = m_ms / kMsPerSecond;
    m_minutes = m_ms / kMsPerMinute;
    m_hours = m_ms / kMsPerHour;
    m_days = m_ms / kMsPerDay;
    m_months = m_ms / kMsPerMonth;
    m_years = m_ms / kMsPerYear;
    m_wholeMs = Whole(m_ms);
    m_wholeSeconds = Whole(m_seconds);
    m_wholeMinutes = Whole(m_minutes);
    m_wholeHours = Whole(m_hours);
    m_wholeDays = Whole(m_days);
    m_wholeMonths = Whole(m_months);
    m_wholeYears = Whole(m_years);
    m_valid = true;
}

std::string CHighResTimer::FormatElapsed() const {
    const int64_t seconds = m_wholeSeconds;
    // Example: 90061 s leaves 3661 s within the day and shows as "01:01:01".
    return TwoDigits((seconds % 86400) / 3600) + ":" + TwoDigits((seconds % 3600) / 60) + ":" +
           TwoDigits(seconds % 60);
}

// ---------------------------------------------------------------------------

CTransferProgress::CTransferProgress(const ICounterSource& counter)
    : m_intervalTimer(counter), m_elapsedTimer(counter), m_displayTimer(counter) {
    Reset();
}

CTransferProgress::~CTransferProgress() { Reset(); }

void CTransferProgress::Reset() {
    m_intervalTimer.Reset();
    m_elapsedTimer.Reset();
    m_displayTimer.Reset();
    m_display = false;
    m_bytesDone = 0;
    m_lastTotal = 0;
    m_currentRate = m_overallRate = m_smoothedRate = 0;
    m_speedText.clear();
    m_overallSpeedText.clear();
    m_elapsedText.clear();
    m_samples.fill(0.0);
    m_nextSample = 0;
}

void CTransferProgress::Start() {
    Reset();
    m_intervalTimer.Start();
    m_elapsedTimer.Start();
    m_displayTimer.Start();
    // Reset leaves the mode alone but Start overwrites it, so a caller that reports running totals
    // must set m_mode after Start.
    m_mode = Increments;
}

void CTransferProgress::Update(int64_t bytes) {
    m_intervalTimer.Stop();
    const double interval = m_intervalTimer.Seconds();
    // Two pieces within one tick of the counter give no meaningful rate.
    auto rate = [](double amount, double seconds) { return seconds > 0 ? amount / seconds : 0.0; };

    if (m_mode == RunningTotals) {
        // Totals of 1000 and then 1600 give a piece of 600 bytes. A total below the last one gives
        // a negative rate, which AddSample leaves out of its mean.
        const int64_t delta = bytes - m_lastTotal;
        m_lastTotal = bytes;
        m_currentRate = rate(static_cast<double>(delta), interval);
        AddSample(m_currentRate);
        m_bytesDone = bytes;
    } else {
        m_currentRate = rate(static_cast<double>(bytes), interval);
        AddSample(m_currentRate);
        m_bytesDone += bytes;
    }

    // This timer is stopped repeatedly but never restarted here, so each stop measures the whole
    // time since Start.
    m_elapsedTimer.Stop();
    m_elapsedText = m_elapsedTimer.FormatElapsed();
    m_overallRate = rate(static_cast<double>(m_bytesDone), m_elapsedTimer.Seconds());
    m_speedText = FormatTransferSpeed((m_overallRate + m_smoothedRate) / 2);
    m_overallSpeedText = FormatTransferSpeed(m_overallRate);

    m_displayTimer.Stop();
    // Until the display is due its timer keeps its start count, so short updates add up; exactly
    // 1500 ms is not yet enough.
    if (m_displayTimer.WholeMilliseconds() > kDisplayIntervalMs) {
        m_display = true;
        m_displayTimer.Reset();
        m_displayTimer.Start();
    } else {
        m_display = false;
    }
    // Restarted last, so the work of this update is not charged to the next piece.
    m_intervalTimer.Start();
}

void CTransferProgress::AddSample(double sample) {
    if (m_nextSample >= kSamples)
        m_nextSample = 0;
    // Update refreshes the overall rate only after this call, so the sample is judged against the
    // previous one. The first sample meets a rate of 0 and is accepted.
    if (m_overallRate <= 0 || sample < 2 * m_overallRate)
        m_samples[m_nextSample] = sample;
    double sum = 0;
    size_t positive = 0;
    // Slots not above 0 are skipped: 100 and 300 in an otherwise empty ring average 200, not 400 /
    // 16.
    for (double value : m_samples) {
        if (value > 0) {
            sum += value;
            ++positive;
        }
    }
    m_smoothedRate = positive > 0 ? sum / static_cast<double>(positive) : 0.0;
    // The position advances even when the sample was dropped; that slot then keeps its older
    // value.
    ++m_nextSample;
}

// ---------------------------------------------------------------------------

std::string FormatTransferSpeed(double bytesPerSecond) {
    static const char* const kFormats[] = {"%0.1f Bytes/s", "%0.1f KiB/s", "%0.1f MiB/s",
                                           "%0.1f GiB/s",   "%0.1f TiB/s", "%0.1f PiB/s"};
    // Example: 3145728 becomes 3072, then 3.0, and prints as "3.0 MiB/s".
    double value = bytesPerSecond;
    size_t unit = 0;
    // Every step divides by 1024; rates of 2^60 and more stay in PiB/s.
    while (unit + 1 < std::size(kFormats) && !(value < 1024.0)) {
        value /= 1024.0;
        ++unit;
    }
    return FormatDouble(kFormats[unit], value);
}

std::string FormatDouble(const char* format, double value) {
    // The first call only measures. The length excludes the terminator, hence the extra byte in
    // the buffer.
    const int length = std::snprintf(nullptr, 0, format, value);
    if (length <= 0)
        return std::string();
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::snprintf(buffer.data(), buffer.size(), format, value);
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string TwoDigits(int64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%02" PRId64, value);
    return buffer;
}
