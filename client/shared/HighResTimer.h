// Stopwatch over the system's monotonic counter, and the progress figures of
// a download built from three stopwatches.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Source of the counter: the current count and the counts per second (0 when
// there is no counter). The system's source counts nanoseconds of the
// monotonic clock; tests pass a source of their own.
class ICounterSource {
public:
    virtual ~ICounterSource() = default;
    virtual double Frequency() const = 0;
    virtual double Now() const = 0;
};
const ICounterSource& SystemCounter();

// An interval between Start and Stop, expressed in every unit from
// milliseconds to years: each result is the whole interval in that unit, as a
// double and as a 64-bit number truncated toward zero. A month is 30.4375
// days and a year 365.25 days.
class CHighResTimer {
public:
    explicit CHighResTimer(const ICounterSource& counter = SystemCounter());

    // Store the current count as start or stop count and recompute.
    void Start();
    void Stop();
    // Zeroes the results and the valid flag (the counts stay).
    void Reset();
    // Recomputes the results from the counts; they stay zero, and the timer
    // invalid, while the start count, the stop count or the frequency is 0.
    void Update();

    bool IsValid() const { return m_valid; }
    double Milliseconds() const { return m_ms; }
    double Seconds() const { return m_seconds; }
    double Minutes() const { return m_minutes; }
    double Hours() const { return m_hours; }
    double Days() const { return m_days; }
    double Months() const { return m_months; }
    double Years() const { return m_years; }
    int64_t WholeMilliseconds() const { return m_wholeMs; }
    int64_t WholeSeconds() const { return m_wholeSeconds; }
    int64_t WholeMinutes() const { return m_wholeMinutes; }
    int64_t WholeHours() const { return m_wholeHours; }
    int64_t WholeDays() const { return m_wholeDays; }
    int64_t WholeMonths() const { return m_wholeMonths; }
    int64_t WholeYears() const { return m_wholeYears; }

    // The whole seconds as "hh:mm:ss" within a day (25 hours show as 01).
    std::string FormatElapsed() const;

private:
    const ICounterSource* m_counter;
    double m_frequency;
    double m_start = 0;
    double m_stop = 0;
    bool m_valid = false;
    double m_ms = 0, m_seconds = 0, m_minutes = 0, m_hours = 0, m_days = 0, m_months = 0, m_years = 0;
    int64_t m_wholeMs = 0, m_wholeSeconds = 0, m_wholeMinutes = 0, m_wholeHours = 0, m_wholeDays = 0,
            m_wholeMonths = 0, m_wholeYears = 0;
};

// Progress figures of one transfer: Start, then Update after every piece. The
// caller reads the texts, the display flag and the rates directly.
class CTransferProgress {
public:
    enum Mode : int {
        RunningTotals = 0,  // Update receives the bytes moved so far
        Increments = 1,     // Update receives the bytes of one piece
    };
    static constexpr size_t kSamples = 16;
    static constexpr int64_t kDisplayIntervalMs = 1500;

    explicit CTransferProgress(const ICounterSource& counter = SystemCounter());
    ~CTransferProgress();

    void Reset();
    // Resets, starts the three timers and selects Increments.
    void Start();
    void Update(int64_t bytes);
    // Puts a rate into the ring of samples (an outlier above twice the
    // overall rate is dropped) and recomputes the smoothed rate.
    void AddSample(double rate);

    // True after an update when more than 1.5 s passed since the display was
    // last due.
    bool m_display = false;
    std::string m_speedText;         // mean of the overall and the smoothed rate
    std::string m_overallSpeedText;  // bytes done / elapsed time
    std::string m_elapsedText;       // "hh:mm:ss" since Start

    int64_t m_bytesDone = 0;
    int64_t m_lastTotal = 0;
    Mode m_mode = Increments;

    double m_currentRate = 0;   // bytes per second
    double m_overallRate = 0;
    double m_smoothedRate = 0;
    std::array<double, kSamples> m_samples{};
    size_t m_nextSample = 0;

private:
    CHighResTimer m_intervalTimer;
    CHighResTimer m_elapsedTimer;
    CHighResTimer m_displayTimer;
};

// Bytes per second with one decimal in binary units: "512.0 Bytes/s",
// "1.5 KiB/s", "3.0 MiB/s", ... up to PiB/s.
std::string FormatTransferSpeed(double bytesPerSecond);
// A double through a printf-style format.
std::string FormatDouble(const char* format, double value);
// Decimal with at least two digits: 5 -> "05", 123 -> "123".
std::string TwoDigits(int64_t value);
