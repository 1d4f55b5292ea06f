/*
 * Checks how a text is cut at a set of one-byte delimiters. A table gives each case the
 * tokenizer's settings, a text and the tokens expected, and one parameterised test runs them all;
 * a separate test checks that tokens point into the text instead of holding copies. The settings
 * act together: merging decides whether empty tokens appear, the limit where cutting stops, and
 * the keep flags which neighbour a delimiter stays with.
 */
#include "shared/TextTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The delimiters are separate bytes, not one string to match as a whole, and may include the zero
// byte. A maxTokens of 0 means no limit.
struct TokenCase {
    const char* name;
    std::string delimiters;
    size_t maxTokens;
    unsigned options;
    std::string text;
    std::vector<std::string> tokens;
};

void PrintTo(const TokenCase& c, std::ostream* os)
{
    *os << c.name;
}

class TextTokenizerCases : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TextTokenizerCases, Tokens)
{
    const TokenCase& c = GetParam();
    const TextTokenizer tokenizer(c.delimiters, c.maxTokens, c.options);
    std::vector<std::string> got;
    // The views are copied into strings because a vector of views cannot be compared with a vector
    // of strings.
    for (std::string_view t : tokenizer.Tokenize(c.text))
        got.emplace_back(t);
    EXPECT_EQ(got, c.tokens);
}

using T = TextTokenizer;
using V = std::vector<std::string>;

// Without merging, n delimiters give n + 1 tokens, so a lone comma gives two empty ones; an empty
// text gives none at all. The limit counts tokens: with 2 and merging, ",,a,,b,,c" loses its
// leading run, yields a, and returns "b,,c" uncut. With both keep flags a delimiter belongs to
// both neighbours, so "a," and ",b" overlap in the text.
INSTANTIATE_TEST_SUITE_P(
    Table, TextTokenizerCases,
    ::testing::Values(
        // What the date and time parsers ask for: the whole text, or nothing.
        TokenCase{"EmptySetOneTokenIsTheWholeText", "", 1, T::kMergeDelimiters, " 2016-01-01 ", {" 2016-01-01 "}},
        TokenCase{"EmptyTextGivesNoToken", "", 1, T::kMergeDelimiters, "", {}},
        TokenCase{"EmptyTextGivesNoTokenWithDelimiters", ",;", 0, T::kNone, "", {}},
        TokenCase{"EmptySetNeverCuts", "", 0, T::kNone, "a,b c", {"a,b c"}},
        // One delimiter, compared directly.
        TokenCase{"SingleDelimiter", ",", 0, T::kNone, "a,bc,d", {"a", "bc", "d"}},
        TokenCase{"AdjacentDelimitersEncloseEmptyTokens", ",", 0, T::kNone, "a,,b", {"a", "", "b"}},
        TokenCase{"DelimitersAtTheEndsGiveEmptyTokens", ",", 0, T::kNone, ",a,", {"", "a", ""}},
        TokenCase{"OnlyADelimiter", ",", 0, T::kNone, ",", {"", ""}},
        TokenCase{"MergedRunsSeparateOnce", ",", 0, T::kMergeDelimiters, ",,a,,,b,,", {"a", "b"}},
        TokenCase{"MergedOnlyDelimitersGiveNothing", ",", 0, T::kMergeDelimiters, ",,,", {}},
        // A set, looked up by byte value (bytes above 127 included).
        TokenCase{"SetOfDelimiters", ",; ", 0, T::kNone, "a;b c,d", {"a", "b", "c", "d"}},
        TokenCase{"SetWithHighBytes", "\xB9\xFF", 0, T::kNone, "\xE0\xB9\xE1\xFF\xE2", {"\xE0", "\xE1", "\xE2"}},
        TokenCase{"MergedSet", " \t", 0, T::kMergeDelimiters, "  a \t b\t", {"a", "b"}},
        TokenCase{"ZeroByteAsDelimiter", std::string(1, '\0'), 0, T::kNone, std::string("a\0b", 3), {"a", "b"}},
        // The limit: the last token takes the rest as it stands.
        TokenCase{"LimitKeepsTheRest", ",", 2, T::kNone, "a,b,c", {"a", "b,c"}},
        TokenCase{"LimitOneIsTheWholeText", ",", 1, T::kNone, "a,b", {"a,b"}},
        TokenCase{"LimitWithMergedRuns", ",", 2, T::kMergeDelimiters, ",,a,,b,,c", {"a", "b,,c"}},
        TokenCase{"LimitNotReached", ",", 5, T::kNone, "a,b", {"a", "b"}},
        // Keeping the delimiters with the tokens.
        TokenCase{"KeepBefore", ",", 0, T::kKeepBefore, "a,b,c", {"a,", "b,", "c"}},
        TokenCase{"KeepAfter", ",", 0, T::kKeepAfter, "a,b,c", {"a", ",b", ",c"}},
        TokenCase{"KeepBoth", ",", 0, T::kKeepBefore | T::kKeepAfter, "a,b", {"a,", ",b"}},
        TokenCase{"KeepBeforeMergedRun", ",", 0, T::kMergeDelimiters | T::kKeepBefore, "a,,b,,", {"a,,", "b,,"}},
        TokenCase{"KeepAfterMergedLeadingRun", ",", 0, T::kMergeDelimiters | T::kKeepAfter, ",,a,,b", {",,a", ",,b"}},
        TokenCase{"KeepAfterTrailingDelimiter", ",", 0, T::kKeepAfter, "a,", {"a", ","}}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

// The text must outlive its tokens, which is why it is a named variable here and not a temporary.
TEST(TextTokenizer, TokensAreViewsIntoTheText)
{
    const std::string text = "12:30:45";
    const TextTokenizer tokenizer(":", 0, TextTokenizer::kNone);
    const auto tokens = tokenizer.Tokenize(text);
    ASSERT_EQ(tokens.size(), 3u);
    // Compares addresses because a copy would have equal characters: 30 begins at offset 3 of
    // 12:30:45.
    EXPECT_EQ(tokens[1].data(), text.data() + 3);
    EXPECT_TRUE(tokenizer.IsDelimiter(':'));
    EXPECT_FALSE(tokenizer.IsDelimiter('1'));
}

}  // namespace
