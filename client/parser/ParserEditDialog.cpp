/*
 * Keeps one dialog factory per loader GUID in a mutex-guarded map; a parser turns its own GUID
 * into the key and gets a new dialog from the matching factory.
 */
#include "parser/ParserEditDialog.h"

#include <map>
#include <mutex>

#include "parser/IParser.h"
#include "shared/FilePathSplitter.h"

namespace {

std::mutex g_lock;

std::map<std::string, ParserEditDialogFactory>& Factories()
{
    static std::map<std::string, ParserEditDialogFactory> factories;
    return factories;
}

}  // namespace

void RegisterParserEditDialog(const std::string& guidText, ParserEditDialogFactory factory)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (factory)
        Factories()[guidText] = std::move(factory);
    else
        Factories().erase(guidText);
}

std::unique_ptr<IParserEditDialog> CreateParserEditDialog(const std::string& guidText, QWidget* parent)
{
    ParserEditDialogFactory factory;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = Factories().find(guidText);
        if (it == Factories().end())
            return nullptr;
        // Copied so that it runs after the lock is released: the mutex is not recursive, and a
        // factory that registers another would otherwise deadlock.
        factory = it->second;
    }
    return factory(parent);
}

std::unique_ptr<IParserEditDialog> IParser::CreateEditDialog(QWidget* parent)
{
    return CreateParserEditDialog(GuidToBracedUpperString(GetGuid()), parent);
}
