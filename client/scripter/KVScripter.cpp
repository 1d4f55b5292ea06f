#include "scripter/KVScripter.h"

#include <easylogging++.h>

#include <exception>
#include <lua.hpp>

#include "KVConnection.h"
#include "SQLiteCpp/SQLiteCpp.h"
#include "shared/TextConv.h"

namespace {

const char kLuaDbMeta[] = "CKVLuaDB";

// A binding's work runs in a C++ frame of its own: a C++ exception becomes a
// Lua error only once that frame is gone, since raising a Lua error jumps over
// the frames between it and the protected call.
template <typename Work>
int Guarded(lua_State* L, Work work)
{
    bool failed = false;
    int results = 0;
    try {
        results = work();
    } catch (const std::exception& e) {
        lua_pushstring(L, e.what());
        failed = true;
    } catch (...) {
        lua_pushstring(L, "unknown error");
        failed = true;
    }
    if (failed)
        return lua_error(L);
    return results;
}

SQLite::Database& Database()
{
    if (!g_pDataBase)
        throw std::runtime_error("no database is open");
    return *g_pDataBase;
}

int NewLuaDb(lua_State* L)
{
    // The class table is the first argument of "__call".
    lua_newuserdata(L, 1);
    luaL_setmetatable(L, kLuaDbMeta);
    return 1;
}

int LuaDbExec(lua_State* L)
{
    luaL_checkudata(L, 1, kLuaDbMeta);
    size_t size = 0;
    const char* sql = luaL_checklstring(L, 2, &size);
    return Guarded(L, [&] {
        const int count = Database().ExecScript(false, AnsiToWide(std::string(sql, size)));
        lua_pushinteger(L, count);
        return 1;
    });
}

int LuaDbFieldExists(lua_State* L)
{
    luaL_checkudata(L, 1, kLuaDbMeta);
    const char* table = luaL_checkstring(L, 2);
    const char* field = luaL_checkstring(L, 3);
    return Guarded(L, [&] {
        Database();
        lua_pushboolean(L, TableFieldExists(table, field) ? 1 : 0);
        return 1;
    });
}

int LuaDbTableExists(lua_State* L)
{
    luaL_checkudata(L, 1, kLuaDbMeta);
    const char* table = luaL_checkstring(L, 2);
    return Guarded(L, [&] {
        lua_pushboolean(L, Database().IsTableExist(table) ? 1 : 0);
        return 1;
    });
}

int GetProgrammDBVersion(lua_State* L)
{
    lua_pushnumber(L, kCurrentDBVersion);
    return 1;
}

int GetCurrentDBVersion(lua_State* L)
{
    return Guarded(L, [&] {
        Database();
        lua_pushnumber(L, GetDBVersion());
        return 1;
    });
}

}  // namespace

CKVScripter::CKVScripter()
{
    m_state = luaL_newstate();
    if (!m_state)
        throw std::bad_alloc();
    // Every standard library: scripts come only from the service hot key's
    // editor, typed by the user at this workstation, and run with the user's
    // own rights.
    luaL_openlibs(m_state);
    RegisterBindings();
}

CKVScripter::~CKVScripter()
{
    if (m_state)
        lua_close(m_state);
}

void CKVScripter::RegisterBindings()
{
    lua_State* L = m_state;
    // The instances' metatable: methods through the class table.
    luaL_newmetatable(L, kLuaDbMeta);
    lua_newtable(L);  // the class table
    static const luaL_Reg kMethods[] = {
        {"Exec", LuaDbExec}, {"FieldExists", LuaDbFieldExists}, {"TableExists", LuaDbTableExists}, {nullptr, nullptr}};
    luaL_setfuncs(L, kMethods, 0);
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "__index");
    // Calling the class table makes an instance.
    lua_newtable(L);
    lua_pushcfunction(L, NewLuaDb);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "CKVLuaDB");
    lua_pop(L, 1);  // the metatable

    lua_register(L, "GetProgrammDBVersion", GetProgrammDBVersion);
    lua_register(L, "GetCurrentDBVersion", GetCurrentDBVersion);
}

void CKVScripter::Exec(const std::string& script)
{
    try {
        // The chunk is named by its own text.
        int result = luaL_loadbuffer(m_state, script.data(), script.size(), script.c_str());
        if (result == LUA_OK)
            result = lua_pcall(m_state, 0, LUA_MULTRET, 0);
        if (result != LUA_OK) {
            const char* message = lua_tostring(m_state, -1);
            CLOG(ERROR, "default") << "void CKVScripter::Exec(const std::string&): "
                                   << (message ? message : "(error object is not a string)");
            lua_pop(m_state, 1);
        }
        lua_settop(m_state, 0);
    } catch (const std::exception& e) {
        CLOG(ERROR, "default") << "void CKVScripter::Exec(const std::string&): " << e.what();
    }
}
