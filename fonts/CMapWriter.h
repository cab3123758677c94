// Writer of ToUnicode CMaps: PostScript CMap text made in memory and stored as a new,
// unfiltered stream of the document.  The font converter uses it for symbolic TrueType fonts
// that lose their Encoding (WriteToUnicode) and for fonts whose ToUnicode map sends codes to 0,
// U+FEFF or U+FFFE (RebuildToUnicode).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/IQZK.h"
#include "host/IQZS.h"
#include "platform/com.h"

class CConfig;

class CMapWriter
{
public:
    // The most entries one bfchar block holds (the CMap format's limit).
    static constexpr int kMaxBlockEntries = 100;

    // fontName: the font's name (a subset tag's "+" at index 6 is dropped, then "CMap" is
    // appended to make the CMap name).  Characters that cannot stand in a PostScript name or
    // string unescaped (white space, delimiters, control and non-ASCII bytes) are left out of
    // the CMap name so that the text stays a well-formed CMap.  context: the conversion context
    // (not owned; its structure and auxiliary libraries make the stream); document: the working
    // document (a reference is held).
    CMapWriter(std::string fontName, CConfig* context, IQZK_Document* document);
    ~CMapWriter();
    CMapWriter(const CMapWriter&) = delete;
    CMapWriter& operator=(const CMapWriter&) = delete;

    const std::string& GetName() const { return name_; }
    CConfig* GetContext() const { return context_; }

    // The header: resource comments, CIDSystemInfo, CMapName and CMapType 2.
    void WriteHeader();
    // One code-space range covering every code of codeBytes bytes (1 to 4): <00> <FF>,
    // <0000> <FFFF>, ...
    void WriteCodeSpace(int codeBytes);
    // A block of CMap text written as it is, followed by a line feed.
    void WriteBlock(const std::string& block);
    // bfchar blocks of at most kMaxBlockEntries entries, in ascending code order.  Codes are
    // written with 2 * codeBytes hexadecimal digits (more when a code needs them); values as
    // UTF-16BE: four digits within the BMP, a surrogate pair beyond it, and 0000 for a value
    // that is not a Unicode scalar range value (above U+10FFFF).
    void WriteBfChars(const std::map<std::uint32_t, std::uint32_t>& entries, int codeBytes);
    // The closing lines.
    void WriteTrailer();

    // The text written so far.
    std::string GetText() const { return text_.str(); }

    // Stores the written text as the data of a new stream object of the document's object-level
    // document, with no filter.  Null when the host makes no stream.  Host failures raise
    // _com_error.
    ComPtr<IQZS_Object> StoreAsStream();

    // The number of bytes needed to write code (1 to 4).
    static int CodeBytes(std::uint32_t code);

private:
    std::ostringstream text_;
    std::string name_;
    CConfig* context_ = nullptr;
    ComPtr<IQZK_Document> document_;
};

// A ToUnicode CMap for a symbolic font's used codes: each code maps to mapSymbolicCode(code)
// (the font metrics' symbolic mapping; 0 when the program has no glyph for it).  Null when there
// are no used codes or no mapping.  Host failures raise _com_error.
ComPtr<IQZS_Object>
WriteToUnicode(CMapWriter& writer, const std::set<std::uint32_t>& usedCodes,
               const std::function<std::uint32_t(std::uint32_t)>& mapSymbolicCode);

// The bfrange blocks of a CMap text, each from its count to its "endbfrange" (a line feed put
// before "endbfrange").  A block without a count before "beginbfrange" or without its
// "endbfrange" is not kept.
std::vector<std::string> KeptBfRangeBlocks(const std::string& cmapText);

// A rebuilt ToUnicode CMap: the bfrange blocks of the old stream's text are kept, its bfchar
// entries are replaced by the invalid codes, each with the value stored with it.  Null (the old
// map stays) when there is no old stream, its data cannot be read, it keeps no bfrange block or
// anything fails.
ComPtr<IQZS_Object>
RebuildToUnicode(CMapWriter& writer, IQZS_Object* oldStream,
                 const std::map<std::uint32_t, std::uint32_t>& invalidCodes) noexcept;
