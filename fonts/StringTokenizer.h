// A small tokenizer over narrow text: tokens are runs of characters between delimiter
// characters.  Used to find the blocks of an existing CMap's text without interpreting it.
#pragma once

#include <cstdint>
#include <string>

class StringTokenizer
{
public:
    // text: the text to split (copied); delimiters: the delimiter characters; delimitersAreTokens:
    // when true a delimiter character is a token of its own instead of being skipped.
    StringTokenizer(std::string text, std::string delimiters, bool delimitersAreTokens);

    // The next token, or an empty string at the end of the text.  When delimiters are not
    // tokens, leading delimiters are skipped first.  The token's start is then TokenStart().
    std::string NextToken();
    // Moves the position past delimiter characters (only when delimiters are not tokens).
    void SkipDelimiters();

    // The offset in the text at which the last token of NextToken began.
    std::int64_t TokenStart() const { return tokenStart_; }
    // The current position (just past the last token).
    std::int64_t Position() const { return position_; }
    const std::string& Text() const { return text_; }

private:
    bool IsDelimiter(char c) const;

    std::int64_t position_ = 0;
    std::int64_t end_ = 0;
    std::string text_;
    std::string delimiters_;
    bool delimitersAreTokens_ = false;
    std::int64_t tokenStart_ = 0;
};
