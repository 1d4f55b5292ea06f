#include "shared/TextTokenizer.h"

TextTokenizer::TextTokenizer(std::string_view delimiters, size_t maxTokens, unsigned options)
    : m_maxTokens(maxTokens), m_options(options)
{
    if (delimiters.size() == 1) {
        m_single = true;
        m_delimiter = delimiters[0];
        return;
    }
    for (char c : delimiters)
        m_table[static_cast<unsigned char>(c)] = true;
}

std::vector<std::string_view> TextTokenizer::Tokenize(std::string_view text) const
{
    std::vector<std::string_view> tokens;
    if (text.empty())
        return tokens;
    const bool merge = (m_options & kMergeDelimiters) != 0;
    const bool keepBefore = (m_options & kKeepBefore) != 0;
    const bool keepAfter = (m_options & kKeepAfter) != 0;
    const size_t length = text.size();

    size_t tokenStart = 0;    // the current token's first character, kept delimiters included
    size_t contentStart = 0;  // its first character after the delimiters that precede it
    size_t i = 0;
    while (i < length && (m_maxTokens == 0 || tokens.size() + 1 < m_maxTokens)) {
        if (!IsDelimiter(text[i])) {
            ++i;
            continue;
        }
        size_t runEnd = i + 1;
        if (merge) {
            while (runEnd < length && IsDelimiter(text[runEnd]))
                ++runEnd;
        }
        if (!merge || i > contentStart) {
            const size_t end = keepBefore ? runEnd : i;
            tokens.push_back(text.substr(tokenStart, end - tokenStart));
            tokenStart = keepAfter ? i : runEnd;
        } else if (!keepAfter) {
            tokenStart = runEnd;  // merged delimiters that open the text: no token
        }
        contentStart = runEnd;
        i = runEnd;
    }
    if (i < length) {
        // The limit: the last token is the rest as it stands.
        tokens.push_back(text.substr(tokenStart));
        return tokens;
    }
    if (!merge || length > contentStart)
        tokens.push_back(text.substr(tokenStart));
    return tokens;
}
