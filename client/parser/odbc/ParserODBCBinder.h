// The settings of the ODBC loader (connection string, SQL script, date
// format of the period placeholders) and its column bindings.
#pragma once

#include <string>

#include "parser/IParserBinder.h"

class CParserODBCBinderOneColumn : public IParserBinderOneColumn {
public:
    bool isTrimData = false;  // kept with the binding; reading ignores it
};

class CParserODBCBinder : public IParserBinder {
public:
    CParserODBCBinder() = default;
    ~CParserODBCBinder() override;

    // The settings as Base64 texts. A password of the connection string is
    // not written: the stored string carries a reference to the secret
    // store in its place (see OdbcSecrets.h).
    std::string SaveToJson() override;
    bool LoadFromJson(const char* bytes, size_t length) override;
    // Appends a binding of this loader type; the binder owns it.
    virtual void AppendColumn(CParserODBCBinderOneColumn* column);

    // Texts in the ANSI code page.
    std::string GetConnectionString() const { return m_connectionString; }
    std::string GetSqlScript() const { return m_sqlScript; }
    std::string GetDateFormat() const { return m_dateFormat; }
    void SetConnectionString(const std::string& text) { m_connectionString = text; }
    void SetSqlScript(const std::string& text);
    void SetDateFormat(const std::string& text) { m_dateFormat = text; }

    // A data query that the portal asked for: taken as the script only when
    // it is one SELECT statement (false, nothing changed, otherwise). The
    // parser then runs it read-only and checks it again before running it.
    bool SetDataQuery(const std::string& sql);
    bool IsDataQuery() const { return m_dataQuery; }

private:
    std::string m_connectionString;
    std::string m_sqlScript;
    std::string m_dateFormat;
    bool m_dataQuery = false;
};
