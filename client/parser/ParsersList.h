// The catalogue of loader types: makes a parser from the GUID text that a
// loader scheme stores.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "parser/IParser.h"

class CParsersList {
public:
    CParsersList();
    ~CParsersList();
    CParsersList(const CParsersList&) = delete;
    CParsersList& operator=(const CParsersList&) = delete;

    // A new parser the caller owns, made by the factory registered under
    // exactly that text ("{XXXXXXXX-...}", upper case); null when none.
    IParser* CreateParser(const std::string& guidText) const;
    // Names of the loader types in registration order; their GUIDs are
    // appended to `guids` when given.
    std::vector<std::string> GetParserList(std::vector<GUID>* guids = nullptr) const;

    // Registers a factory (owned from then on) under its parsers' GUID.
    void Register(IParserFactory* factory);

    std::vector<IParserFactory*> Factories;
    std::map<std::string, IParserFactory*> FactoryByGuid;
};
