// Qt's runtime folder for the start of the application object: without a
// session's folder Qt finds a private one of the program's and says nothing;
// the environment is the same afterwards; a session's folder is left alone.
#include "Dialogs/QtRuntimeFolder.h"

#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QString>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "shared/TextConv.h"
#include "support/FileModes.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Qt's messages while it lives.
class QtMessages {
public:
    QtMessages() : m_previous(qInstallMessageHandler(&QtMessages::Record)) { Texts().clear(); }
    ~QtMessages() { qInstallMessageHandler(m_previous); }
    static std::vector<std::string>& Texts()
    {
        static std::vector<std::string> texts;
        return texts;
    }

private:
    static void Record(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        Texts().push_back(text.toStdString());
    }
    QtMessageHandler m_previous;
};

// The variable for the test's time, as it was afterwards.
class ScopedVariable {
public:
    explicit ScopedVariable(const char* value)
    {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            m_old = old;
        if (value)
            ::setenv("XDG_RUNTIME_DIR", value, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    ~ScopedVariable()
    {
        if (m_old)
            ::setenv("XDG_RUNTIME_DIR", m_old->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

private:
    std::optional<std::string> m_old;
};

TEST(QtRuntimeFolder, WithoutASessionQtFindsAPrivateFolderOfTheProgram)
{
    kv::test::ScopedUmask mask(022);
    kv::test::TempDir data;
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(unset ? "empty" : "not set");
        ScopedVariable variable(unset);
        QtMessages messages;
        {
            CQtRuntimeFolderScope runtime(Utf8ToWide(data.path().string() + "/"));
            EXPECT_EQ(runtime.Folder(), (data / "Runtime").string());
            EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString(),
                      (data / "Runtime").string());
            EXPECT_EQ(kv::test::ModeOf(data / "Runtime"), 0700);
        }
        EXPECT_TRUE(QtMessages::Texts().empty()) << QtMessages::Texts().front();
        // The environment is as it was.
        const char* after = std::getenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(after == nullptr, unset == nullptr);
        if (after) {
            EXPECT_STREQ(after, "");
        }
    }

    // A folder another program left open to others is made private again.
    ScopedVariable variable(nullptr);
    fs::permissions(data / "Runtime", fs::perms(0755), fs::perm_options::replace);
    QtMessages messages;
    CQtRuntimeFolderScope runtime(Utf8ToWide(data.path().string()));
    EXPECT_EQ(kv::test::ModeOf(data / "Runtime"), 0700);
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString(),
              (data / "Runtime").string());
    runtime.Restore();
    EXPECT_EQ(std::getenv("XDG_RUNTIME_DIR"), nullptr);
    EXPECT_TRUE(QtMessages::Texts().empty());
}

TEST(QtRuntimeFolder, ASessionsFolderIsLeftAlone)
{
    kv::test::TempDir data;
    kv::test::TempDir session;
    fs::permissions(session.path(), fs::perms::owner_all, fs::perm_options::replace);
    ScopedVariable variable(session.path().c_str());
    {
        CQtRuntimeFolderScope runtime(Utf8ToWide(data.path().string()));
        EXPECT_TRUE(runtime.Folder().empty());
        EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), session.path().string());
    }
    EXPECT_EQ(std::string(std::getenv("XDG_RUNTIME_DIR")), session.path().string());
    EXPECT_FALSE(fs::exists(data / "Runtime"));
}

}  // namespace
