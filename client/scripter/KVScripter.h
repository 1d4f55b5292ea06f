// Lua 5.3 scripts against the local database. A script reaches the database
// only through the class CKVLuaDB (Exec, FieldExists, TableExists) and the
// two version functions GetProgrammDBVersion and GetCurrentDBVersion.
//
// The state has the standard libraries that touch nothing outside it (base
// without dofile and loadfile, coroutine, table, string, math, utf8): no io,
// os or package library, so a script cannot read or write files, start
// programs or load modules.
#pragma once

#include <string>

struct lua_State;

class CKVScripter {
public:
    CKVScripter();
    ~CKVScripter();
    CKVScripter(const CKVScripter&) = delete;
    CKVScripter& operator=(const CKVScripter&) = delete;

    // Runs one chunk; load and run errors end in the log, never here.
    void Exec(const std::string& script);

    lua_State* State() const { return m_state; }

private:
    void RegisterBindings();

    lua_State* m_state = nullptr;
};
