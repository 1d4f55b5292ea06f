// The program's own typeface without installing it: the Roboto files of the
// resource archive are registered for this process only, and the five fonts
// the windows use are made from the desktop's default font.
#pragma once

#include <QFont>

#include <string>
#include <vector>

class CKVResourceDataWorker;

class CFontManager {
public:
    // The twelve font entries the application registers at start-up.
    static const std::vector<std::string>& ArchiveFontEntries();

    explicit CFontManager(CKVResourceDataWorker* resources);
    ~CFontManager();
    CFontManager(const CFontManager&) = delete;
    CFontManager& operator=(const CFontManager&) = delete;

    // Reads the archive entry (e.g. "/Ttf/Roboto-Regular.ttf") and registers
    // it; false when the entry cannot be read or Qt refuses the font, and
    // nothing is recorded then.
    bool AddFontResource(const std::string& entryName);
    // All twelve entries; the number registered.
    int AddArchiveFonts();

    // The five fonts from the application's default font, with the display
    // scale of the primary screen (logical DPI / 96).
    void CreateFonts();
    void CreateFonts(double displayScale);

    // Removes every registered font and resets the five fonts.
    void Release();

    const QFont& Regular() const { return m_regular; }
    const QFont& Large() const { return m_large; }
    const QFont& Bold() const { return m_bold; }
    const QFont& Black() const { return m_black; }
    const QFont& Medium() const { return m_medium; }

    struct Registered {
        int id = -1;               // Qt's application font id
        std::wstring fileName;     // name and extension of the entry
        std::vector<std::wstring> families;
    };
    const std::vector<Registered>& GetRegistered() const { return m_registered; }

    // The large font's height in pixels for a display scale: 16 scaled and
    // rounded.
    static int LargeFontPixelSize(double displayScale);
    static double PrimaryDisplayScale();

private:
    CKVResourceDataWorker* m_resources;
    QFont m_regular;
    QFont m_large;
    QFont m_bold;
    QFont m_black;
    QFont m_medium;
    std::vector<Registered> m_registered;
};
