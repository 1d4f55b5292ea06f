// Cuts a narrow text into tokens at the characters of a delimiter set.
//
// A single delimiter is compared directly; a longer set is looked up in a
// table of the 256 byte values. An empty set never cuts. An empty text gives
// no token at all.
//
// Options:
//   kMergeDelimiters  a run of delimiters separates like one delimiter, and
//                     no token without content is produced (a text that
//                     begins or ends with delimiters gives no empty token
//                     there). Without it every delimiter separates, so
//                     "a,,b" gives "a", "" and "b", and "a," gives "a", "".
//   kKeepBefore       the delimiters that end a token stay at its end.
//   kKeepAfter        the delimiters that end a token stay at the start of
//                     the next one (with merging, a leading run goes to the
//                     first token).
// At most maxTokens tokens are produced (0: no limit): the last one takes the
// rest of the text as it stands, delimiters included. So one token with any
// set is the whole text.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TextTokenizer {
public:
    enum Options : unsigned {
        kNone = 0,
        kMergeDelimiters = 1,
        kKeepBefore = 2,
        kKeepAfter = 4,
    };

    TextTokenizer(std::string_view delimiters, size_t maxTokens, unsigned options);

    // The tokens as views into the given text, in order.
    std::vector<std::string_view> Tokenize(std::string_view text) const;

    bool IsDelimiter(char c) const
    {
        if (m_single)
            return c == m_delimiter;
        return m_table[static_cast<unsigned char>(c)];
    }

private:
    bool m_single = false;
    char m_delimiter = 0;
    std::array<bool, 256> m_table{};
    size_t m_maxTokens;
    unsigned m_options;
};
