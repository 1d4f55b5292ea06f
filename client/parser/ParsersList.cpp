/*
 * Keeps one factory per loader type and makes parsers from them. Factories owns the factories and
 * sets the listing order; FactoryByGuid only borrows the same pointers for lookup by GUID text.
 */
#include "parser/ParsersList.h"

#include <memory>

#include "parser/csv/ParserCSV.h"
#include "parser/dbf/ParserDBF.h"
#include "parser/odbc/ParserODBC.h"
#include "shared/FilePathSplitter.h"

CParsersList::CParsersList()
{
    // Registration order is the order the loader editor lists the types in:
    // delimited text, then dBase and ODBC.
    Register(new CParserCSVFactory);
    Register(new CParserDBFFactory);
    Register(new CParserODBCFactory);
}

CParsersList::~CParsersList()
{
    // Deleting through the map as well would free a factory twice.
    for (IParserFactory* f : Factories)
        delete f;
    Factories.clear();
    FactoryByGuid.clear();
}

void CParsersList::Register(IParserFactory* factory)
{
    if (!factory)
        return;
    // The GUID is known only to a parser, so one is made, asked and dropped.
    std::unique_ptr<IParser> parser(factory->Create());
    // A GUID registered twice finds the later factory; the earlier one stays owned and listed.
    if (parser)
        FactoryByGuid[GuidToBracedUpperString(parser->GetGuid())] = factory;
    Factories.push_back(factory);
}

IParser* CParsersList::CreateParser(const std::string& guidText) const
{
    auto it = FactoryByGuid.find(guidText);
    if (it == FactoryByGuid.end())
        return nullptr;
    return it->second->Create();
}

std::vector<std::string> CParsersList::GetParserList(std::vector<GUID>* guids) const
{
    std::vector<std::string> names;
    for (IParserFactory* f : Factories) {
        std::unique_ptr<IParser> parser(f->Create());
        if (!parser)
            continue;
        names.push_back(parser->GetName());
        if (guids)
            guids->push_back(parser->GetGuid());
    }
    return names;
}
