// ODBC connection strings: "KEY=value;KEY={value; with braces}".
#pragma once

#include <string>
#include <vector>

namespace kv::odbc {

// One attribute of the string, with its value's range as a half-open span. In "DSN=a;PWD={x}}y}"
// the second attribute has key "PWD", value "x}y", valueBegin 10 and valueEnd 16.
template <class S>
struct ConnectionAttribute {
    S key;         // as written, blanks around it dropped
    S value;       // braces removed, "}}" read as "}"
    size_t valueBegin = 0;  // where the value's text (braces included) lies in the string
    size_t valueEnd = 0;
};

// Splits a connection string into its attributes, in order.
template <class S>
std::vector<ConnectionAttribute<S>> SplitConnectionString(const S& text)
{
    using C = typename S::value_type;
    std::vector<ConnectionAttribute<S>> out;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        // Blanks and empty entries are skipped here, so ";; A=1" yields a single attribute.
        while (i < n && (text[i] == C(';') || text[i] == C(' ')))
            ++i;
        if (i >= n)
            break;
        const size_t keyBegin = i;
        while (i < n && text[i] != C('=') && text[i] != C(';'))
            ++i;
        ConnectionAttribute<S> a;
        a.key = text.substr(keyBegin, i - keyBegin);
        while (!a.key.empty() && a.key.back() == C(' '))
            a.key.pop_back();
        // A key without "=" is still reported, with an empty value and an empty range at the
        // separator.
        if (i >= n || text[i] == C(';')) {
            a.valueBegin = a.valueEnd = i;
            out.push_back(a);
            continue;
        }
        ++i;  // '='
        a.valueBegin = i;
        if (i < n && text[i] == C('{')) {
            ++i;
            // Inside braces a ";" belongs to the value, and a single "}" ends it. Without a
            // closing brace the value runs to the end of the string.
            while (i < n) {
                if (text[i] == C('}')) {
                    if (i + 1 < n && text[i + 1] == C('}')) {
                        a.value += C('}');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                a.value += text[i++];
            }
            // Text between the closing brace and the next ";" is left out of the value but stays
            // within its range.
            while (i < n && text[i] != C(';'))
                ++i;
        } else {
            while (i < n && text[i] != C(';'))
                a.value += text[i++];
        }
        a.valueEnd = i;
        out.push_back(a);
    }
    return out;
}

// Compares the whole key, folding ASCII letters alone, so "Pwd" matches and "PWD2" does not.
// Blanks around the key must already be gone, as the splitter leaves it.
template <class S>
bool IsPasswordKey(const S& key)
{
    auto lower = [](auto c) { return (c >= 'A' && c <= 'Z') ? static_cast<decltype(c)>(c - 'A' + 'a') : c; };
    S k;
    for (auto c : key)
        k += lower(c);
    static const char* const kNames[] = {"pwd", "password"};
    for (const char* name : kNames) {
        S candidate;
        for (const char* p = name; *p; ++p)
            candidate += static_cast<typename S::value_type>(*p);
        if (k == candidate)
            return true;
    }
    return false;
}

}  // namespace kv::odbc
