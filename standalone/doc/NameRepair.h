// Names with a stray number sign: a "#" that is not followed by two hexadecimal digits, which
// PDF 1.1 took as itself and PDF 1.2 and later read as a broken escape.  qpdf reads them as
// PDF 1.1 did and writes them back as they were, so a saved file would still hold them.
#pragma once

#include <string>
#include <string_view>

#include <qpdf/QPDF.hh>

namespace qzk
{

// True when the name (with or without its leading slash) holds a stray number sign: a "#" not
// followed by two hexadecimal digits, or the NUL character qpdf reads such a sign as.
bool HasStrayNumberSign(std::string_view name);

// The name with every stray number sign written as the escape #23, which every reader takes as
// the character the old reading gave; other characters stay as they are.
std::string EscapeStrayNumberSigns(std::string_view name);

// Rewrites every name of the document that holds a stray number sign (dictionary keys, name
// values, and the names inside content streams: pages, forms, tiling patterns and Type 3
// glyphs) in the escaped form, so that references between them keep matching.  Content streams
// are looked through only when some object held such a name; one that cannot be decoded is left
// as it is.  Returns how many names were rewritten.
std::size_t EscapeStrayNumberSignsInDocument(QPDF& pdf);

} // namespace qzk
