/*
 * Runs short Lua scripts through CKVScripter against the database the fixture opens and checks
 * what they leave behind. A script hands its answer over in the global "result", which RunAndRead
 * turns into text, so numbers, booleans and nil are all compared as strings. The tests of failing
 * scripts call Exec directly and search the text of Log() instead.
 */
#include "scripter/KVScripter.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include "client/DbTestEnv.h"

using kv::test::DbTest;

namespace {

class Scripter : public DbTest {
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        Open(exePath);
    }

    // Runs the script, then reads the global "result" as text.
    std::string RunAndRead(const std::string& script)
    {
        scripter.Exec(script);
        lua_State* L = scripter.State();
        lua_getglobal(L, "result");
        // luaL_tolstring pushes the text above the global, hence the pop of two. The text is
        // copied into value first, because the pointer is only good while the string is on the
        // stack. An unset global reads as "nil", not as an empty string.
        const char* text = luaL_tolstring(L, -1, nullptr);
        std::string value = text ? text : "";
        lua_pop(L, 2);
        return value;
    }

    CKVScripter scripter;
};

TEST_F(Scripter, DatabaseBinding)
{
    // The failing insert is logged and skipped; the script goes on.
    EXPECT_EQ(RunAndRead("local db = CKVLuaDB() result = db:Exec('CREATE TABLE T (A INTEGER UNIQUE, Bee TEXT); "
                         "INSERT INTO T VALUES (1, \\'x\\'); INSERT INTO T VALUES (1, \\'z\\'); "
                         "INSERT INTO T VALUES (2, \\'y\\')')"),
              "4");
    // The second insert repeats 1 in the UNIQUE column, so of three inserts the rows 1 and 2
    // remain.
    EXPECT_EQ(g_pDataBase->execAndGet("SELECT COUNT(*) FROM T").getInt(), 2);
    EXPECT_EQ(RunAndRead("result = CKVLuaDB():TableExists('T')"), "true");
    EXPECT_EQ(RunAndRead("result = CKVLuaDB():TableExists('Missing')"), "false");
    EXPECT_EQ(RunAndRead("result = CKVLuaDB():FieldExists('T', 'BEE')"), "true");
    EXPECT_EQ(RunAndRead("result = CKVLuaDB():FieldExists('T', 'C')"), "false");
    EXPECT_EQ(RunAndRead("result = CKVLuaDB():FieldExists('Missing', 'A')"), "false");
}

TEST_F(Scripter, Versions)
{
    g_pDataBase->exec("UPDATE Settings SET dbversion = 3.5");
    EXPECT_EQ(RunAndRead("result = GetProgrammDBVersion()"), "3.62");
    EXPECT_EQ(RunAndRead("result = GetCurrentDBVersion()"), "3.5");
    EXPECT_EQ(RunAndRead("result = GetProgrammDBVersion() > GetCurrentDBVersion()"), "true");
}

TEST_F(Scripter, ErrorsEndInTheLog)
{
    const std::string before = Log();
    scripter.Exec("");
    EXPECT_EQ(Log(), before);
    scripter.Exec("x = = 1");
    EXPECT_NE(Log().find("[string \"x = = 1\"]:1:"), std::string::npos) << Log();
    scripter.Exec("error('stopped here')");
    EXPECT_NE(Log().find("stopped here"), std::string::npos);
    // A wrong argument type is a Lua error, not a crash.
    scripter.Exec("CKVLuaDB():TableExists({})");
    EXPECT_NE(Log().find("bad argument #1 to 'TableExists'"), std::string::npos) << Log();
    // The dot call passes 42 where a colon call would pass the object, so this tests the check of
    // the object itself.
    scripter.Exec("CKVLuaDB.Exec(42, 'SELECT 1')");
    EXPECT_NE(Log().find("CKVLuaDB expected"), std::string::npos) << Log();
}

TEST_F(Scripter, EveryStandardLibraryIsOpen)
{
    // Scripts are typed by the user at the workstation: they have what Lua
    // offers, files and modules included.
    for (const char* name : {"io", "os", "package", "require", "dofile", "loadfile", "debug", "coroutine", "utf8"})
        EXPECT_NE(RunAndRead(std::string("result = ") + name), "nil") << name;
    // math.floor gives the integer 2, which joins as "2" and not "2.0"; the packed table has
    // length 2.
    EXPECT_EQ(RunAndRead("result = string.upper('ok') .. math.floor(2.5) .. #table.pack(1, 2)"), "OK22");
    const std::string file = (m_dir / "written.txt").string();
    // The path is pasted between single quotes, so it must hold no quote or backslash.
    EXPECT_EQ(RunAndRead("local f = io.open('" + file + "', 'w') f:write('from Lua') f:close() "
                         "result = dofile ~= nil and io.open('" + file + "'):read('a')"),
              "from Lua");
    EXPECT_EQ(RunAndRead("result = math.type(os.time())"), "integer");
}

}  // namespace
