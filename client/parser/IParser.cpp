#include "parser/IParser.h"

#include "shared/FileUtils.h"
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

std::wstring LoaderReadErrorText(const std::wstring& path, int32_t error)
{
    // 0 is no error number: the I/O layer did not say which.
    std::wstring text = error != 0 ? GetErrorMessage(static_cast<uint32_t>(error)) : std::wstring();
    if (text.empty())
        text = L"error " + std::to_wstring(error);
    return L"Ошибка чтения файла " + path + L": " + text;
}
