// Lua 5.3 scripts against the local database. A script reaches the database
// only through the class CKVLuaDB (Exec, FieldExists, TableExists) and the
// two version functions GetProgrammDBVersion and GetCurrentDBVersion.
//
// The state has every standard library of Lua (io, os and package
// included): a script reaches the runner only through the service hot key's
// editor, typed by the user at the workstation, so it can do nothing the
// user could not do already.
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
