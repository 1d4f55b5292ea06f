// One interactive client per executable: a lock file and a local socket,
// both named by the instance name, in $XDG_RUNTIME_DIR (private to the user)
// or, when that is not set, in the data folder.
//
// The first start holds the lock for the life of the process and listens on
// the socket; a later start finds the lock taken, hands its argument text
// over through the socket and ends. The receiving side accepts only peers of
// its own user (SO_PEERCRED) and at most kMaxHandOverChars characters.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

// The lower-case hex of 224-bit Keccak over the UTF-16LE bytes of the
// lower-cased executable path (56 characters); empty for an empty path.
std::wstring GetInstanceName(const std::wstring& exePath);

// The folder of the lock and socket: $XDG_RUNTIME_DIR when set and a
// folder, otherwise the data folder.
std::string InstanceFolder(const std::wstring& dataFolder);

class CSingleInstance {
public:
    static constexpr size_t kMaxHandOverChars = 256;

    // A hand-over's text arrives on the listener's own thread.
    using Receiver = std::function<void(const std::wstring& text)>;

    CSingleInstance(const std::string& folder, const std::wstring& name);
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // Takes the instance: true when no other process holds it (this one then
    // holds it until it ends); false when another does, or when the lock file
    // cannot be made (then the check is skipped: see LastError()).
    bool Acquire();
    bool IsRunningElsewhere() const { return m_elsewhere; }
    // Sends the text (cut to kMaxHandOverChars characters) to the holder;
    // true when it was delivered.
    bool HandOver(const std::wstring& text);
    // Listens on the socket for hand-overs; only after Acquire() succeeded.
    bool Listen(Receiver receiver);
    void StopListening();

    const std::string& LastError() const { return m_error; }
    std::string SocketPath() const { return m_base + ".sock"; }
    std::string LockPath() const { return m_base + ".lock"; }

private:
    void Serve();

    std::string m_base;
    int m_lockFd = -1;
    int m_listenFd = -1;
    int m_wakeFds[2] = {-1, -1};
    bool m_elsewhere = false;
    std::string m_error;
    Receiver m_receiver;
    std::thread m_thread;
};
