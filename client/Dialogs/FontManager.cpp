/*
 * Registers font files from the resource archive with Qt for this process and builds the window
 * fonts from them. Each registration leaves a record with Qt's id, and Release walks these records
 * to undo them. CreateFonts only names the family and does not look at the records, so if no face
 * was registered Qt picks a substitute. The resource worker is borrowed and never deleted here.
 */
#include "Dialogs/FontManager.h"

#include <QApplication>
#include <QFontDatabase>
#include <QScreen>

#include <cmath>
#include <memory>

#include "KVResourceDataWorker.h"
#include "Logger.h"
#include "shared/FilePathSplitter.h"
#include "shared/TextConv.h"

const std::vector<std::string>& CFontManager::ArchiveFontEntries()
{
    static const std::vector<std::string> entries = {
        "/Ttf/Roboto-Thin.ttf",   "/Ttf/Roboto-ThinItalic.ttf",   "/Ttf/Roboto-Light.ttf",
        "/Ttf/Roboto-LightItalic.ttf", "/Ttf/Roboto-Regular.ttf", "/Ttf/Roboto-Italic.ttf",
        "/Ttf/Roboto-Medium.ttf", "/Ttf/Roboto-MediumItalic.ttf", "/Ttf/Roboto-Bold.ttf",
        "/Ttf/Roboto-BoldItalic.ttf", "/Ttf/Roboto-Black.ttf",   "/Ttf/Roboto-BlackItalic.ttf"};
    return entries;
}

CFontManager::CFontManager(CKVResourceDataWorker* resources) : m_resources(resources) {}

CFontManager::~CFontManager()
{
    Release();
}

bool CFontManager::AddFontResource(const std::string& entryName)
{
    if (!m_resources)
        return false;
    std::unique_ptr<std::vector<uint8_t>> bytes(m_resources->GetDataA(entryName));
    if (!bytes || bytes->empty()) {
        CLogger::Error("CFontManager::AddFontResource: cannot read " + entryName);
        return false;
    }
    // QByteArray copies the bytes, so the buffer read from the archive can go when this method
    // returns.
    const int id = QFontDatabase::addApplicationFontFromData(
        QByteArray(reinterpret_cast<const char*>(bytes->data()), static_cast<qsizetype>(bytes->size())));
    // Zero is a valid id; Qt reports a refused font with -1.
    if (id < 0) {
        CLogger::Error("CFontManager::AddFontResource: the font is refused: " + entryName);
        return false;
    }
    Registered record;
    record.id = id;
    CFilePathSplitter splitter;
    splitter.SetPathA(entryName);
    splitter.SplitPath();
    // "/Ttf/Roboto-Bold.ttf" is recorded as "Roboto-Bold.ttf".
    record.fileName = splitter.GetFileName() + splitter.GetExt();
    for (const QString& family : QFontDatabase::applicationFontFamilies(id))
        record.families.push_back(family.toStdWString());
    m_registered.push_back(std::move(record));
    return true;
}

int CFontManager::AddArchiveFonts()
{
    // One entry that fails is logged and left out; the rest are still tried.
    int added = 0;
    for (const std::string& entry : ArchiveFontEntries())
        added += AddFontResource(entry) ? 1 : 0;
    return added;
}

int CFontManager::LargeFontPixelSize(double displayScale)
{
    // A scale of 1.25 gives 20 pixels; 1.1 gives 17.6, rounded to 18.
    return static_cast<int>(std::lround(16.0 * displayScale));
}

double CFontManager::PrimaryDisplayScale()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || screen->logicalDotsPerInch() <= 0)
        return 1.0;
    // 120 logical dots per inch give 1.25. Without a usable screen the fonts are made unscaled.
    return screen->logicalDotsPerInch() / 96.0;
}

void CFontManager::CreateFonts()
{
    CreateFonts(PrimaryDisplayScale());
}

void CFontManager::CreateFonts(double displayScale)
{
    // Each font starts from the desktop's default font (its size and
    // hinting) and changes only the family, the weight and, for the large
    // one, the height. The Black and Medium faces are weights of the Roboto
    // family here, as the font files name them.
    const QFont base = QApplication::font();
    auto make = [&base](QFont::Weight weight) {
        QFont font(base);
        font.setFamilies({QStringLiteral("Roboto")});
        font.setWeight(weight);
        return font;
    };
    // The regular and large fonts are of medium weight (500).
    m_regular = make(QFont::Medium);
    m_bold = make(QFont::Bold);
    m_black = make(QFont::Black);
    m_medium = make(QFont::Medium);
    m_large = make(QFont::Medium);
    // A pixel size replaces the point size taken from the default font; the other four fonts keep
    // that size.
    m_large.setPixelSize(LargeFontPixelSize(displayScale));
}

// The records are cleared with the registrations, so the destructor's call after an earlier
// Release removes nothing twice. References handed out by the getters stay valid but then show
// Qt's default font.
void CFontManager::Release()
{
    for (const Registered& record : m_registered)
        QFontDatabase::removeApplicationFont(record.id);
    m_registered.clear();
    m_regular = m_large = m_bold = m_black = m_medium = QFont();
}
