#include "parser/IParser.h"

#include "shared/TextConv.h"

int IParser::FindColumnIndex(int sourcePosition) const
{
    if (!Binder)
        return -1;
    const auto& columns = Binder->Columns;
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i]->Number == sourcePosition)
            return static_cast<int>(i);
    return -1;
}

void IParser::SetLastErrorA(const std::string& text)
{
    LastError = AnsiToWide(text);
}
