// The converter classes the conversion trees are built from, found by class name, and the one
// list of the parts the trees name that the plug-in does not have yet.
//
// The trees' lists name every converter the design gives them (PDFA_DocConverter.cpp,
// PDFA_PageConverter.cpp, graphics/PDFA_GEConverter.cpp, ConverterFactory.cpp).  A converter
// is made through MakeConverterOfClass; a class that is not built into the plug-in yet gives
// none and its entry is passed over when the tree is built, so a tree holds exactly the
// converters that exist.  kMissingParts names each such entry, keyed by tree, identifier and
// class, because identifiers are not unique across trees (203, 309, 107, 114 and 116 name
// different classes in the two numberings) nor within the PDF/A tree (309 twice).
//
// When a subsystem lands: add its classes to the maker table in ConverterClasses.cpp and remove
// their rows here; tests/core/trees checks that both agree with the trees.
#pragma once

#include <memory>
#include <string_view>

class CBaseConverter;
class CConfig;
class LeveledConverter;

// Which numbering an identifier belongs to.
enum class ConverterTree : int {
    PDFA = 0, // the PDF/A tree built in code (PDFA_DocConverter and its drivers)
    PDFX = 1, // the converter factory, from whose identifiers the PDF/X trees are built
};

// A part a tree calls that is not in the plug-in yet: a converter (id > 0), or a service the
// drivers call (id 0: the page metadata check, the colour manager).
struct MissingPart {
    ConverterTree tree;
    int id;
    std::string_view className;
    std::string_view subsystem; // where it comes from
};

inline constexpr MissingPart kMissingParts[] = {
    // ---- PDF/A tree: page level
    {ConverterTree::PDFA, 400, "PDFA_ResourceConvertor", "graphics and colour"},
    // ---- PDF/A tree: graphics-element level
    {ConverterTree::PDFA, 301, "CXFormConverter", "graphics and colour"},
    {ConverterTree::PDFA, 302, "CXImageConverter", "graphics and colour"},
    {ConverterTree::PDFA, 303, "PDFA_ColorConvertor", "graphics and colour"},
    {ConverterTree::PDFA, 304, "PDFA_ShadingConvertor", "graphics and colour"},
    {ConverterTree::PDFA, 306, "CRemoveTransferFunction", "graphics and colour"},
    {ConverterTree::PDFA, 307, "CUpdateOPM", "graphics and colour"},
    {ConverterTree::PDFA, 308, "CPDFA_TransparencyConverter", "graphics and colour"},
    {ConverterTree::PDFA, 310, "PDFA_BlendingColorSpaceConverter", "graphics and colour"},
    {ConverterTree::PDFA, 311, "CRasterizeRecursiveItem", "graphics and colour"},
    {ConverterTree::PDFA, 312, "RemoveInsibleObjects", "graphics and colour"},
    // ---- PDF/A drivers: target colour space, bits limit, graphics state of each element
    {ConverterTree::PDFA, 0, "CColorManager", "graphics and colour"},

    // ---- converter factory (PDF/X trees)
    {ConverterTree::PDFX, 301, "CXFormConverter", "graphics and colour"},
    {ConverterTree::PDFX, 302, "CXImageConverter", "graphics and colour"},
    {ConverterTree::PDFX, 303, "PDFA_ColorConvertor", "graphics and colour"},
    {ConverterTree::PDFX, 304, "PDFA_ShadingConvertor", "graphics and colour"},
    {ConverterTree::PDFX, 306, "CRemoveTransferFunction", "graphics and colour"},
    {ConverterTree::PDFX, 307, "CUpdateOPM", "graphics and colour"},
    {ConverterTree::PDFX, 308, "CPDFA_TransparencyConverter", "graphics and colour"},
    {ConverterTree::PDFX, 310, "PDFA_BlendingColorSpaceConverter", "graphics and colour"},
    {ConverterTree::PDFX, 311, "CRasterizeRecursiveItem", "graphics and colour"},
    {ConverterTree::PDFX, 312, "RemoveInsibleObjects", "graphics and colour"},
    {ConverterTree::PDFX, 314, "CTransparency", "graphics and colour"},
    {ConverterTree::PDFX, 315, "CRasterizeRecursiveItem", "graphics and colour"},
    {ConverterTree::PDFX, 400, "PDFA_ResourceConvertor", "graphics and colour"},
    // ---- PDF/X drivers: target colour space, bits limit, graphics state of each element
    {ConverterTree::PDFX, 0, "CColorManager", "graphics and colour"},
};

// Whether kMissingParts has the row (tree, id, className).
bool IsMissingPart(ConverterTree tree, int id, std::string_view className) noexcept;

// A new converter of the class className constructed over (context, id); none when the plug-in
// has no class of that name yet.  Construction failures (std::bad_alloc) go to the caller.
std::unique_ptr<CBaseConverter> MakeConverterOfClass(std::string_view className, CConfig* context,
                                                     int id);

// Attaches a new converter of className over (parent's context, id) with parent.AddConverter;
// a class the plug-in does not have yet is passed over.  True when a converter was handed on.
bool AddConverterOfClass(LeveledConverter& parent, std::string_view className, int id);
