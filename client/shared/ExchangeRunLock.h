// One exchange run (the refresh plan and the uploads that follow it) per
// data folder at a time, across programs and threads: an exclusive lock on
// the file "kolvane-exchange.lock" of the data folder. A run that finds it
// held waits, in short turns that ask its stop condition, up to the same
// five minutes a writer of the database waits. The thread that holds the
// lock may take it again for the same folder (the plan inside the run of
// "-imp"): the inner taking changes nothing. The file stays in place; a
// lock needs only a read descriptor, so a file its owner made read-only is
// still taken.
#pragma once

#include <functional>
#include <string>

class CExchangeRunLock {
public:
    static constexpr int kWaitMs = 300000;
    static constexpr const char kFileName[] = "kolvane-exchange.lock";

    CExchangeRunLock() = default;
    ~CExchangeRunLock();
    CExchangeRunLock(const CExchangeRunLock&) = delete;
    CExchangeRunLock& operator=(const CExchangeRunLock&) = delete;

    // Takes the lock of the folder (native path); an empty folder (a
    // database in memory) has nothing to lock and is taken at once. False
    // with Error() when the lock was not taken: stop() said so, the wait
    // ran out, or the file could not be opened or locked. waiting (when
    // set) is called once, as the wait for another run begins. A negative
    // waitMs is kWaitMs.
    bool Acquire(const std::string& folder, const std::function<bool()>& stop, int waitMs = -1,
                 const std::function<void()>& waiting = {});
    const std::string& Error() const { return m_error; }
    bool Stopped() const { return m_stopped; }
    // The wait ran out while another run held the folder.
    bool Busy() const { return m_busy; }

private:
    void Release();

    int m_fd = -1;       // the lock's file; -1 when taken again inside an outer taking
    std::string m_folder;  // the folder taken; empty when none is
    bool m_stopped = false;
    bool m_busy = false;
    std::string m_error;
};
