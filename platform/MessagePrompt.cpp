#include "platform/MessagePrompt.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>

namespace kv::platform {

namespace {

class StandardErrorPrompt : public IMessagePrompt {
public:
    void ShowError(const std::wstring& text, const std::wstring& caption) override
    {
        // Standard error is a byte stream: write the text as UTF-8.
        std::string out;
        for (const std::wstring* part : {&caption, &text}) {
            for (wchar_t ch : *part) {
                const auto c = static_cast<uint32_t>(ch);
                if (c < 0x80) {
                    out += static_cast<char>(c);
                } else if (c < 0x800) {
                    out += static_cast<char>(0xC0 | (c >> 6));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                } else if (c < 0x10000) {
                    out += static_cast<char>(0xE0 | (c >> 12));
                    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                } else {
                    out += static_cast<char>(0xF0 | (c >> 18));
                    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            if (part == &caption && !caption.empty())
                out += ": ";
        }
        out += '\n';
        std::fwrite(out.data(), 1, out.size(), stderr);
        std::fflush(stderr);
    }
};

std::mutex g_lock;
IMessagePrompt* g_prompt = nullptr;
std::function<void(int)> g_exitHandler;

}  // namespace

IMessagePrompt& GetMessagePrompt()
{
    static StandardErrorPrompt fallback;
    std::lock_guard<std::mutex> lock(g_lock);
    return g_prompt ? *g_prompt : fallback;
}

void SetMessagePrompt(IMessagePrompt* prompt)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_prompt = prompt;
}

void ExitProcess(int code)
{
    std::function<void(int)> handler;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        handler = g_exitHandler;
    }
    if (handler)
        handler(code);
    else
        std::exit(code);
    std::_Exit(code);
}

void SetExitHandler(std::function<void(int)> handler)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_exitHandler = std::move(handler);
}

}  // namespace kv::platform
