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
// Passing over a part leaves work undone that the result would otherwise need, so a tree that
// passes over one records the row's kind of unchecked work as one warning in the run's report
// (ReportUncheckedWork): the report then says what was not checked instead of claiming a clean
// result.  The warnings come from these rows alone and go away with them.
//
// When a subsystem lands: add its classes to the maker table in ConverterClasses.cpp and remove
// their rows here; tests/core/trees checks that both agree with the trees.
#pragma once

#include <memory>
#include <string_view>

#include "platform/com.h"

class CBaseConverter;
class CConfig;
class LeveledConverter;

// Which numbering an identifier belongs to.
enum class ConverterTree : int {
    PDFA = 0, // the PDF/A tree built in code (PDFA_DocConverter and its drivers)
    PDFX = 1, // the converter factory, from whose identifiers the PDF/X trees are built
};

// The kinds of work a missing part leaves undone; each has one report warning.
enum class UncheckedWork : int {
    Colour,       // colours not converted to the output intent
    Images,       // images not checked or converted
    Graphics,     // graphics states, forms and resources not checked
    Transparency, // transparency not checked or flattened
    Rasterising,  // content that needs rasterising not rasterised
    Invisible,    // invisible elements not removed
};

// The registered string name of a kind's warning.
constexpr const char* UncheckedWorkMessageName(UncheckedWork work) noexcept
{
    switch (work) {
    case UncheckedWork::Colour:
        return "pdfa.msg.warn.not_checked.color";
    case UncheckedWork::Images:
        return "pdfa.msg.warn.not_checked.images";
    case UncheckedWork::Graphics:
        return "pdfa.msg.warn.not_checked.graphics";
    case UncheckedWork::Transparency:
        return "pdfa.msg.warn.not_checked.transparency";
    case UncheckedWork::Rasterising:
        return "pdfa.msg.warn.not_checked.rasterize";
    case UncheckedWork::Invisible:
        return "pdfa.msg.warn.not_checked.invisible";
    }
    return "";
}

// A part a tree calls that is not in the plug-in yet: a converter (id > 0), or a service the
// drivers call (id 0: the page metadata check, the colour manager).
struct MissingPart {
    ConverterTree tree;
    int id;
    std::string_view className;
    std::string_view subsystem; // where it comes from
    UncheckedWork work;         // what is left undone while it is missing
};

inline constexpr MissingPart kMissingParts[] = {
    // ---- PDF/A tree: page level
    {ConverterTree::PDFA, 400, "PDFA_ResourceConvertor", "graphics and colour",
     UncheckedWork::Graphics},
    // ---- PDF/A tree: graphics-element level
    {ConverterTree::PDFA, 301, "CXFormConverter", "graphics and colour", UncheckedWork::Graphics},
    {ConverterTree::PDFA, 302, "CXImageConverter", "graphics and colour", UncheckedWork::Images},
    {ConverterTree::PDFA, 303, "PDFA_ColorConvertor", "graphics and colour", UncheckedWork::Colour},
    {ConverterTree::PDFA, 304, "PDFA_ShadingConvertor", "graphics and colour",
     UncheckedWork::Colour},
    {ConverterTree::PDFA, 306, "CRemoveTransferFunction", "graphics and colour",
     UncheckedWork::Graphics},
    {ConverterTree::PDFA, 307, "CUpdateOPM", "graphics and colour", UncheckedWork::Graphics},
    {ConverterTree::PDFA, 308, "CPDFA_TransparencyConverter", "graphics and colour",
     UncheckedWork::Transparency},
    {ConverterTree::PDFA, 310, "PDFA_BlendingColorSpaceConverter", "graphics and colour",
     UncheckedWork::Colour},
    {ConverterTree::PDFA, 311, "CRasterizeRecursiveItem", "graphics and colour",
     UncheckedWork::Rasterising},
    {ConverterTree::PDFA, 312, "RemoveInsibleObjects", "graphics and colour",
     UncheckedWork::Invisible},
    // ---- PDF/A drivers: target colour space, bits limit, graphics state of each element
    {ConverterTree::PDFA, 0, "CColorManager", "graphics and colour", UncheckedWork::Colour},

    // ---- converter factory (PDF/X trees)
    {ConverterTree::PDFX, 301, "CXFormConverter", "graphics and colour", UncheckedWork::Graphics},
    {ConverterTree::PDFX, 302, "CXImageConverter", "graphics and colour", UncheckedWork::Images},
    {ConverterTree::PDFX, 303, "PDFA_ColorConvertor", "graphics and colour", UncheckedWork::Colour},
    {ConverterTree::PDFX, 304, "PDFA_ShadingConvertor", "graphics and colour",
     UncheckedWork::Colour},
    {ConverterTree::PDFX, 306, "CRemoveTransferFunction", "graphics and colour",
     UncheckedWork::Graphics},
    {ConverterTree::PDFX, 307, "CUpdateOPM", "graphics and colour", UncheckedWork::Graphics},
    {ConverterTree::PDFX, 308, "CPDFA_TransparencyConverter", "graphics and colour",
     UncheckedWork::Transparency},
    {ConverterTree::PDFX, 310, "PDFA_BlendingColorSpaceConverter", "graphics and colour",
     UncheckedWork::Colour},
    {ConverterTree::PDFX, 311, "CRasterizeRecursiveItem", "graphics and colour",
     UncheckedWork::Rasterising},
    {ConverterTree::PDFX, 312, "RemoveInsibleObjects", "graphics and colour",
     UncheckedWork::Invisible},
    {ConverterTree::PDFX, 314, "CTransparency", "graphics and colour", UncheckedWork::Transparency},
    {ConverterTree::PDFX, 315, "CRasterizeRecursiveItem", "graphics and colour",
     UncheckedWork::Rasterising},
    {ConverterTree::PDFX, 400, "PDFA_ResourceConvertor", "graphics and colour",
     UncheckedWork::Graphics},
    // ---- PDF/X drivers: target colour space, bits limit, graphics state of each element
    {ConverterTree::PDFX, 0, "CColorManager", "graphics and colour", UncheckedWork::Colour},
};

// Whether kMissingParts has the row (tree, id, className).
bool IsMissingPart(ConverterTree tree, int id, std::string_view className) noexcept;

// When (tree, id, className) is a row of kMissingParts and the context has a report: adds the
// warning of the row's kind of unchecked work (object kind 0, no location) unless the report
// already has it, so each kind is reported once per run however often and in however many
// (nested) trees it is passed over.  Anything else does nothing.  A failing text lookup raises
// _com_error, as ConversionReport::AddMessage does.
void ReportUncheckedWork(CConfig* context, ConverterTree tree, int id, std::string_view className);
// Whether messageId is one of those warnings (they say what the plug-in left undone, not what
// it found in the document).
bool IsUncheckedWorkMessage(ATOM32 messageId) noexcept;

// A new converter of the class className constructed over (context, id); none when the plug-in
// has no class of that name yet.  Construction failures (std::bad_alloc) go to the caller.
std::unique_ptr<CBaseConverter> MakeConverterOfClass(std::string_view className, CConfig* context,
                                                     int id);

// Attaches a new converter of className over (parent's context, id) with parent.AddConverter;
// a class the plug-in does not have yet is passed over, and when it is a PDF/A tree row of
// kMissingParts its unchecked work is reported (ReportUncheckedWork).  For the levels of the
// PDF/A tree, which are the only callers.  True when a converter was handed on.
bool AddConverterOfClass(LeveledConverter& parent, std::string_view className, int id);
