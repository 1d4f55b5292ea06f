// The private copy of an export file that its upload reads: taken before
// the first reading into the upload folder under the data folder (0700, the
// copy 0600), so that the rows checked, posted and archived are the same
// bytes however the export changes meanwhile. The copy goes when the object
// does; copies a killed process left behind go at the next copy.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>
#include <string>

class CUploadSnapshot {
public:
    CUploadSnapshot() = default;
    ~CUploadSnapshot();
    CUploadSnapshot(const CUploadSnapshot&) = delete;
    CUploadSnapshot& operator=(const CUploadSnapshot&) = delete;

    // Copies the export into the folder. False with the reason (Russian)
    // when the export cannot be read, the copy cannot be written, or the
    // export changed while it was copied (its size or time moved). The
    // leftovers of the folder it tells of in the log join `told`, and one
    // already there is not told again (null: each is told).
    bool Take(const std::wstring& source, const std::wstring& folder, std::wstring& error,
              std::set<std::string>* told = nullptr);

    const std::wstring& Source() const { return m_source; }
    // The copy; empty before Take succeeded.
    const std::wstring& Path() const { return m_path; }

    // The export still holds the bytes copied, compared whole: whether it
    // is the file copied or was only touched or replaced by a byte-equal
    // copy since. The file so found is the one RemoveSource removes. False
    // with the reason when it changed or cannot be compared.
    bool SourceUnchanged(std::wstring& why);
    // Removes the export when it is still the file SourceUnchanged found
    // (device, inode, size, time; without that call, the file copied). The
    // export is first moved aside in its folder (to
    // ".<name>.<pid>.kv-removing", or "-2", "-3", … after the pid when a
    // killed run left that name), so that what a producer writes by its
    // name from then on makes a file of its own; what was moved is checked
    // and removed, or put back under its name when it is not the file
    // copied (never over a file made there meanwhile: then it stays under
    // the name aside, which the reason tells). False with the reason when
    // the export stays.
    bool RemoveSource(std::wstring& why) const;

    // Logs each file a removal of the export that was stopped (a kill)
    // left aside in its folder (".<name>.<pid>.kv-removing"): the export it
    // was, whose rows went out unless it had changed, is the user's to look
    // at.
    static void ReportLeftAside(const std::wstring& source);

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t seconds = 0;
        int64_t nanoseconds = 0;
        bool operator==(const Identity&) const = default;
    };
    static Identity IdentityOf(const struct stat& st);
    void Drop();

    std::wstring m_source;
    std::wstring m_path;
    Identity m_identity;  // the export as it was copied
    Identity m_found;     // the export whose bytes SourceUnchanged found equal
};
