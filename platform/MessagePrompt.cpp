/*
 * Holds the process-wide message prompt and exit handler behind one mutex, with standard error and
 * std::exit as defaults. The prompt is a borrowed pointer that must outlive its use, while the
 * handler is stored by value.
 */
#include "platform/MessagePrompt.h"

#include "platform/Utf8.h"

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
        if (!caption.empty())
            out = EncodeUtf8(caption) + ": ";
        out += EncodeUtf8(text);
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
    // The handler is copied under the lock and called after its release, so it may itself call
    // SetExitHandler or GetMessagePrompt without deadlocking on the non-recursive mutex.
    std::function<void(int)> handler;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        handler = g_exitHandler;
    }
    if (handler)
        handler(code);
    else
        std::exit(code);
    // Reached only when the handler returns; ends the process without running atexit functions or
    // static destructors.
    std::_Exit(code);
}

void SetExitHandler(std::function<void(int)> handler)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_exitHandler = std::move(handler);
}

}  // namespace kv::platform
