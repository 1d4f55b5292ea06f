/*
 * Keeps the ODBC loader's settings and moves them to and from JSON. The shared JSON code handles
 * the common part, and the lambdas given to it add the three connection settings and each column's
 * trim flag. Passwords pass through the process-wide keeper on the way out and on the way in.
 */
#include "parser/odbc/ParserODBCBinder.h"

#include "parser/odbc/OdbcSecrets.h"
#include "parser/odbc/ParserODBC.h"
#include "parser/odbc/SqlGuard.h"
#include "shared/Base64.h"

CParserODBCBinder::~CParserODBCBinder()
{
    ClearColumns();
}

void CParserODBCBinder::AppendColumn(CParserODBCBinderOneColumn* column)
{
    AddColumn(column);
}

// Setting a script this way makes it an ordinary one: OpenSource then follows its caller's
// readOnly choice.
void CParserODBCBinder::SetSqlScript(const std::string& text)
{
    m_sqlScript = text;
    m_dataQuery = false;
}

bool CParserODBCBinder::SetDataQuery(const std::string& sql)
{
    if (!IsSingleSelectStatement(sql))
        return false;
    m_sqlScript = sql;
    m_dataQuery = true;
    return true;
}

// Saving has a side effect: clear passwords of the connection string are put into the keeper.
// m_connectionString itself keeps them, so the loader goes on working.
std::string CParserODBCBinder::SaveToJson()
{
    return SaveJsonCommon(
        CParserODBC::Guid,
        [this](JsonValue& bind, JsonAllocator& a) {
            auto base64 = [&a](const std::string& s) {
                const std::string encoded = Base64EncodeString(s);
                // Passing the allocator makes RapidJSON copy the text, which is needed because the
                // encoded string is gone when the lambda returns.
                return JsonValue(encoded.c_str(), static_cast<rapidjson::SizeType>(encoded.size()), a);
            };
            bind.AddMember("ConnectionString", base64(HideConnectionSecrets(m_connectionString, GetOdbcSecretKeeper())), a);
            bind.AddMember("SqlScript", base64(m_sqlScript), a);
            bind.AddMember("DateFormat", base64(m_dateFormat), a);
        },
        [](const IParserBinderOneColumn* column, bool& trim) {
            auto* own = dynamic_cast<const CParserODBCBinderOneColumn*>(column);
            if (!own)
                return false;
            trim = own->isTrimData;
            return true;
        });
}

// A setting missing from the JSON keeps its present value.
bool CParserODBCBinder::LoadFromJson(const char* bytes, size_t length)
{
    return LoadJsonCommon(
        bytes, length,
        [this](const JsonValue& bind) {
            std::string s;
            if (JsonReadString(bind, "ConnectionString", s))
                m_connectionString = RevealConnectionSecrets(Base64DecodeToString(s), GetOdbcSecretKeeper());
            // Goes through SetSqlScript so that a loaded script also clears the data query mark.
            if (JsonReadString(bind, "SqlScript", s))
                SetSqlScript(Base64DecodeToString(s));
            if (JsonReadString(bind, "DateFormat", s))
                m_dateFormat = Base64DecodeToString(s);
        },
        [] { return new CParserODBCBinderOneColumn; },
        [this](IParserBinderOneColumn* column, bool trim) {
            // The static cast relies on the lambda above, which makes every column as this type.
            auto* own = static_cast<CParserODBCBinderOneColumn*>(column);
            own->isTrimData = trim;
            AppendColumn(own);
        });
}
