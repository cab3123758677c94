// Retiring the resource entries of fonts that the font converter replaced in the text.
//
// A replaced font's entry stays in the resource dictionaries after its text was pointed at the
// replacement, and a validator would still examine it.  After the contents are written back,
// every resource dictionary reached from the pages is looked at together with all content that
// uses it: the page's content streams, the appearance streams of its annotations, the form
// XObjects it draws, its tiling patterns and the glyph procedures of its Type 3 fonts (a form,
// a pattern or an appearance without /Resources of its own uses the dictionary it is drawn
// from; glyph procedures always count for the dictionary of their font as well, whatever their
// own resources).  An entry naming a replaced font then
//  - stays when some content shows text in it (or draws a form while it is the current font,
//    since the form may show text in the font it inherits);
//  - names the replacement when content only selects it (Tf) without showing text in it, so
//    that the selection still resolves;
//  - goes when no content names it at all.
// Entries of fonts that were not replaced, and dictionaries that no page reaches, are left
// alone.  Failing host calls raise _com_error.
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "host/IQZK.h"
#include "host/IQZS.h"

class CConfig;

// What one content stream does with the font names of its resources.
struct ContentFontUse {
    std::set<std::string> shown;    // text with at least one byte shown while current
    std::set<std::string> selected; // operand of Tf
    // Do operands (forms or images), each with the fonts current where it is drawn.
    std::map<std::string, std::set<std::string>> drawn;
};

// Scans decoded content-stream bytes.  Strings, comments, arrays, dictionaries and inline
// image data are skipped as such; q and Q save and restore the current font.
ContentFontUse ScanContentFontUse(std::string_view content);

// Applies the rule above for the replaced fonts: the object number of each replaced font's
// dictionary to the replacement font's dictionary.
void RetireReplacedFonts(IQZK_Document* document, CConfig* context,
                         const std::map<int, ComPtr<IQZS_Object>>& replacements);
