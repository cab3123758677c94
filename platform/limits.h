// Bounds on what outside input (a document, a stream, a host answer) can make the system
// allocate or recurse into.  Every check names one of these constants; each says why its value.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz::limits
{

// ReadAll reserves at most this much from a stream's own claim of its size: the claim is only
// a hint, and a stream that overstates it must not make us allocate before its data arrives.
// 64 MiB covers a whole ordinary file in one allocation.
inline constexpr std::size_t kStreamReserveHint = std::size_t(64) << 20;

// Host XML documents (string tables, parameter templates, dialog layouts) nest a few levels;
// 64 leaves room and keeps a hostile document from exhausting the stack of the tree builder.
inline constexpr int kMaxXmlDepth = 64;

// Parameter-container item sets refer to each other; deeper than 32 means a cycle in the
// template (a dictionary that contains itself), which would never finish building.
inline constexpr int kMaxCabNesting = 32;

// Indexing an array item past its end grows the array; no parameter array holds more than a
// few documents, so an index beyond this is a caller's error, not a request for memory.
inline constexpr int kMaxCabArrayItems = 1 << 16;

// The largest stream the structure library decodes (or reads raw, or takes from an external
// file) into memory.  The largest raster the conversions handle (an A3 page at 600 dpi in CMYK
// with 16 bits per component is about 570 MiB) fits; a crafted stream whose Flate data expands
// without bound ("zip bomb") is stopped here instead of exhausting memory.
inline constexpr std::size_t kMaxDecodedStreamBytes = std::size_t(1) << 30;

// The largest pixel buffer one render or rasterisation works in (bytes per row × rows, in 64
// bits).  An A3 page at 600 dpi with four bytes per pixel is about 280 MiB; an element's area at
// the highest resolution a run accepts may ask for far more, which is refused instead of
// allocated.
inline constexpr std::uint64_t kMaxRasterBytes = std::uint64_t(1) << 30;

// The JPEG 2000 decoder holds every channel of an image as 32-bit integers while it decodes, four
// times the size of 8-bit samples; the decoded samples themselves are bounded by the stream
// limit above.  2 GiB of channel planes is an A3 page at 600 dpi in CMYK with an opacity
// channel; a codestream that claims more is refused before anything is decoded.
inline constexpr std::uint64_t kMaxJpxWorkingBytes = std::uint64_t(2) << 30;

// The deepest nesting of direct objects (arrays and dictionaries inside each other) that the
// structure library copies or compares recursively.  qpdf's parser refuses deeper nesting than
// 500 in files; objects built through the interfaces are held to the same bound so a cycle of
// shared direct objects ends with an error instead of a stack overflow.  The content writer
// writes marked-content properties inline only up to this depth (deeper ones go by name).
inline constexpr int kMaxDirectObjectNesting = 500;

// Colour spaces refer to base and alternate spaces; real files nest three or four deep
// (Pattern over Indexed over ICCBased over a device space).  A deeper chain is a loop.  The
// stand-in's image description counts no components for one (it cannot tell them).
inline constexpr int kMaxColorSpaceNesting = 16;

// A CID font's /W array can give one width to a range of CIDs; CIDs are 16-bit, so a range
// wider than this is damage and must not make us fill a table of that size.
inline constexpr long long kMaxWidthEntries = 65536;

// Inline images carry their data inside the content stream; the decoded stream limit bounds the
// whole stream, and this bounds the inline data kept per element (4 KiB is the suggested size;
// 64 MiB covers any real file).
inline constexpr std::size_t kMaxInlineImageBytes = std::size_t(64) << 20;

// Page attributes (boxes, rotation, resources) are inherited through /Parent links of the page
// tree.  Real trees are a few levels deep (balanced trees of millions of pages stay under 20);
// a chain longer than this is a loop of direct dictionaries that identity checks cannot see.
inline constexpr int kMaxPageTreeDepth = 256;

// q operators and marked content nest; real contents go a few dozen levels deep.  Deeper
// nesting than this is not tracked (the operators are still written back as they stand), so a
// hostile stream cannot make the parser keep millions of saved states.
inline constexpr std::size_t kMaxGraphicsStateDepth = 4096;

// Arrays and dictionaries among a content operator's operands nest a level or two (a TJ array,
// a marked-content property list).  The content reader keeps one entry per open level; content
// that nests deeper than this is handed to qpdf's parser, which has bounds of its own.
inline constexpr std::size_t kMaxContentReadNesting = 32;

// Path construction operators kept per path element; a path longer than this is damage or an
// attack (the operators are still written back as they stand).
inline constexpr std::size_t kMaxPathOperations = 1u << 20;

// Text shown in a clipping render mode becomes a member of the clip its text object makes.
// Real text objects show a few thousand strings at most; the members kept per clip stop here
// (the text is still parsed, painted and written back as it stands), so a hostile stream cannot
// make every clip hold millions of members.
inline constexpr std::size_t kMaxClipTextMembers = 100000;

// The content walk descends into forms, soft-mask groups, tiling patterns and Type 3 glyph
// procedures, each one level of recursion.  Real files nest forms a handful of levels deep; a
// chain of distinct forms deeper than this is crafted to exhaust the stack, and is not entered.
inline constexpr int kMaxContentNesting = 64;

// Outline trees, action chains ("Next" and action arrays) and the structure elements built from
// outlines are walked recursively.  Real outlines nest a handful of levels and chains hold a few
// actions; deeper nesting than this is crafted to exhaust the stack and is not followed.
inline constexpr int kMaxOutlineDepth = 256;
inline constexpr int kMaxActionChainDepth = 256;

// Annotation coordinate arrays ("QuadPoints", "Vertices", "InkList") nest at most two levels.
// The walks that shift or scale them stop deeper than this, so a crafted chain of nested arrays
// cannot exhaust the stack (arrays met twice are passed over as well).
inline constexpr int kMaxCoordinateNesting = 32;

// ICC profiles read from the system's profile folders for the host's profile list: real output
// profiles are at most a few MiB (large CMYK tables stay under 10 MiB); a bigger file there is
// not a profile we want to hold in memory.
inline constexpr std::size_t kMaxIccProfileFileBytes = std::size_t(32) << 20;

// The largest buffer of a bit reader or writer.  Callers size it from what they will read (an
// image row, a whole stream); beyond 1 MiB a larger buffer brings no speed, and a size taken from
// a file must not make us allocate more.
inline constexpr std::uint32_t kMaxBitStreamBufferBytes = 1048576;

// Embedded PDF files are checked by a nested conversion of their own, which meets the files
// they embed in turn.  Real documents embed one or two levels (a portfolio of reports); a
// deeper chain of documents embedding documents is crafted to exhaust the stack, memory and the
// temporary folder, and its innermost files are refused as not shown to be conforming.
inline constexpr int kMaxEmbeddedDocumentNesting = 4;

// The largest embedded file whose whole data is read to check it (written to a temporary file
// for the nested conversion, or read back from it): attachments of real documents are a few
// MiB, large reports some tens; beyond this the check refuses the file instead of holding it.
inline constexpr std::size_t kMaxEmbeddedFileBytes = std::size_t(256) << 20;

// Name trees ("Kids") and selector renditions ("R") are walked recursively.  Balanced name
// trees of millions of entries stay under 20 levels and renditions nest a few; a deeper chain
// of distinct nodes is crafted to exhaust the stack and is not followed.
inline constexpr int kMaxNameTreeDepth = 256;

// Entries (bfchar codes and bfrange blocks) one ToUnicode map may hold: far beyond any real map
// (a composite font has at most 65536 codes), so a crafted stream cannot grow the table
// without bound.
inline constexpr std::size_t kMaxToUnicodeEntries = std::size_t(1) << 17;

// The largest XMP packet the metadata check parses.  Real packets are a few KiB, those with
// thumbnails or long histories a few MiB; the toolkit builds a tree many times the packet's
// size, so a larger packet is refused (and the document's replaced) instead of parsed.
inline constexpr std::size_t kMaxXmpPacketBytes = std::size_t(16) << 20;

// Stitching functions contain functions, and a function array holds functions.  Real files
// nest two or three levels (a stitching function of exponential pieces); a deeper chain is a
// loop of objects that contain themselves, or crafted to exhaust the stack.
inline constexpr int kMaxFunctionNesting = 16;

// Values (grid points x outputs) of one sampled function, held decoded as floats: 2^24 values
// (64 MiB) is far beyond any real table (a 4-input, 4-output table of 33 points per input has
// 4.7 million) and keeps a crafted /Size from making us allocate without bound.
inline constexpr std::uint64_t kMaxFunctionSampleValues = std::uint64_t(1) << 24;

// Inputs and outputs of one function: colour functions have at most 32 (the DeviceN bound).
inline constexpr int kMaxFunctionComponents = 32;

// A PostScript calculator function's program text: real ones are a few hundred bytes; 64 KiB
// bounds the parse of a crafted stream.  The operand stack holds at most 100 entries, the
// bound PDF readers keep for these programs; procedure blocks of if/ifelse nest at most 64.
inline constexpr std::size_t kMaxCalculatorProgramBytes = std::size_t(64) << 10;
inline constexpr std::size_t kMaxCalculatorStack = 100;
inline constexpr int kMaxCalculatorBlockNesting = 64;

// Grid points of a sampled function that tabulates a colour transform: 5 points per input give
// 5^n points, each costing a colour transform and four bytes per output.  Up to 8 inputs
// (390,625 points) are tabulated; more inputs would make the table grow beyond any use
// (9 inputs: 2 million points) and are refused.
inline constexpr std::uint64_t kMaxResampledGridPoints = std::uint64_t(1) << 20;

} // namespace qz::limits
