/*
 * Walks a private copy of the text with one forward-moving position; NextToken returns the run up
 * to the next delimiter and records where it began.
 */
#include "fonts/StringTokenizer.h"

#include <utility>

// end_ is declared before text_, so the size is read before the text is moved away. Keep that
// order.
StringTokenizer::StringTokenizer(std::string text, std::string delimiters, bool delimitersAreTokens)
    : end_(std::int64_t(text.size())), text_(std::move(text)), delimiters_(std::move(delimiters)),
      delimitersAreTokens_(delimitersAreTokens)
{
}

bool StringTokenizer::IsDelimiter(char c) const
{
    return delimiters_.find(c) != std::string::npos;
}

void StringTokenizer::SkipDelimiters()
{
    if (delimitersAreTokens_) return;
    while (position_ < end_ && IsDelimiter(text_[std::size_t(position_)]))
        ++position_;
}

std::string StringTokenizer::NextToken()
{
    SkipDelimiters();
    tokenStart_ = position_;
    if (position_ >= end_) return std::string();
    const std::int64_t start = position_;
    while (position_ < end_ && !IsDelimiter(text_[std::size_t(position_)]))
        ++position_;
    // For "a<b" with "<" as a token this yields "a", "<", "b".
    if (delimitersAreTokens_ && position_ == start) ++position_; // the delimiter itself
    return text_.substr(std::size_t(start), std::size_t(position_ - start));
}
