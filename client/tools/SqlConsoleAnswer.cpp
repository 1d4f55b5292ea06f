// Support staff's answer to a workstation's SQL console challenge.
// Usage: kv_sql_console_answer <challenge>; the console key is read from the
// first line of standard input (an empty line: the default key), so that it
// appears neither in the process list nor in the shell's history.
#include <cstdio>
#include <iostream>
#include <string>

#include "Dialogs/model/ServiceHotKeys.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv_sql_console_answer <challenge>  (console key on standard input)\n");
        return 2;
    }
    esapi::SecureStringA key;
    for (int c = std::cin.get(); c != EOF && c != '\n'; c = std::cin.get())
        key.push_back(static_cast<char>(c));
    if (!key.empty() && key.back() == '\r')
        key.pop_back();
    const esapi::SecureStringA challenge(argv[1]);
    const esapi::SecureStringA answer = SqlConsoleResponse(challenge, key);
    std::fwrite(answer.data(), 1, answer.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
}
