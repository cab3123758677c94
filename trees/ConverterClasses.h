// The one table of the converter classes the conversion trees are built from: every
// (tree, identifier, level, class) a tree names, with the class's maker, or none for a part the
// plug-in does not have (a missing part) and for a service the drivers call (identifier 0),
// which is marked present once the plug-in has it.
//
// A row with a maker is written with the class itself (MakerOf<T>); the table does not compile
// when its class name is not the name of that class.  The trees' lists refer to rows through
// PdfaRow and PdfxRow, which do not compile for a pair the table lacks, so a misspelt name in a
// list is a build error, never a converter passed over as missing.  Identifiers are keyed by
// tree because they are not unique across trees (203, 309, 107, 114 and 116 name different
// classes in the two numberings) nor within the PDF/A tree (107 and 309 twice); the PDF/A tree's
// rows are found by identifier and class, the factory's (PDF/X) rows by identifier alone.
//
// Passing over a missing part leaves work undone that the result would otherwise need, so a tree
// that passes over one records the row's kind of unchecked work as one warning in the run's
// report (ReportUncheckedWork): the report then says what was not checked instead of claiming a
// clean result.  The warnings come from the missing rows alone and go away with them.
//
// tests/trees checks the table against the trees.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "color/CPDFA_OuputIntent.h"
#include "color/CPDFX_OuputIntent.h"
#include "core/CBaseConverter.h"
#include "core/PDFA_PreliminaryCheck.h"
#include "docstruct/CEmbedExternalStream.h"
#include "docstruct/CEmbeddedFilesConvertor.h"
#include "docstruct/CFileSpecification.h"
#include "docstruct/CFilterConverter.h"
#include "docstruct/CFlattenLayers.h"
#include "docstruct/CInteractiveForm.h"
#include "docstruct/CMCMetadata.h"
#include "docstruct/COCProperiesConverter.h"
#include "docstruct/CPDFA_AnnotConverter.h"
#include "docstruct/CPDFA_NameObjectValidator.h"
#include "docstruct/CPDFA_OutlineConverter.h"
#include "docstruct/CPDFA_StructTreeRootConverer.h"
#include "docstruct/CPDFA_TaggingStructure.h"
#include "docstruct/CPDFA_ValidateLimits.h"
#include "docstruct/CPDFX_AnnotConverter.h"
#include "docstruct/CPageDictCnv.h"
#include "docstruct/CPageNestedOrder.h"
#include "docstruct/CRemoveActions.h"
#include "docstruct/CValidateLayers.h"
#include "docstruct/CreateMarkedContent.h"
#include "docstruct/PDFA_CheckMarkedContent.h"
#include "docstruct/PDFA_DocLevelActions.h"
#include "docstruct/PDFA_ObjectValidatorConvertor.h"
#include "docstruct/PDFA_PageSizeConvertor.h"
#include "docstruct/PDFA_RootConverter.h"
#include "fonts/PDFA_FontConvertor.h"
#include "graphics/CPDFA_TransparencyConverter.h"
#include "graphics/CRasterizeRecursiveItem.h"
#include "graphics/CRemoveTransferFunction.h"
#include "graphics/CTransparency.h"
#include "graphics/CUpdateOPM.h"
#include "graphics/CXFormConverter.h"
#include "graphics/CXImageConverter.h"
#include "graphics/PDFA_BlendingColorSpaceConverter.h"
#include "graphics/PDFA_ColorConvertor.h"
#include "graphics/PDFA_ExtendedGraphicsStateConverter.h"
#include "graphics/PDFA_ResourceConvertor.h"
#include "graphics/PDFA_ResourceDictionaryCreator.h"
#include "graphics/PDFA_ShadingConvertor.h"
#include "graphics/RemoveInsibleObjects.h"
#include "metadata/CDocInfoAndMetadata.h"
#include "metadata/CDocInformationDict.h"
#include "metadata/CMetadataESchemaConverter.h"
#include "metadata/CPDFVersion.h"
#include "metadata/CPDFX_SetPDFXStandard.h"
#include "metadata/CTitleCnv.h"
#include "metadata/CTrappedCnv.h"
#include "metadata/PDFA_ApplyConformanceLevelToXMP.h"

class CConfig;
class LeveledConverter;

// Which numbering an identifier belongs to.
enum class ConverterTree : int {
    PDFA = 0, // the PDF/A tree built in code (PDFA_DocConverter and its drivers)
    PDFX = 1, // the converter factory, from whose identifiers the PDF/X trees are built
};

// The level of a row that is a service the drivers call (identifier 0), not a converter.
inline constexpr int kLevelService = -1;

using ConverterMaker = std::unique_ptr<CBaseConverter> (*)(CConfig* context, int id);

// The unqualified name of class T, as the compiler spells it.
template <class T> consteval std::string_view ClassNameOf()
{
    const std::string_view f = __PRETTY_FUNCTION__;
    const std::size_t from = f.find("T = ") + 4;
    return f.substr(from, f.find_first_of(";]", from) - from);
}

template <class T> std::unique_ptr<CBaseConverter> MakeConverter(CConfig* context, int id)
{
    return std::make_unique<T>(context, id);
}

// The maker of a row: the class T over (context, id).
template <class T> struct MakerOf {
};

// A row of a service the drivers call that the plug-in has (no maker: it is no converter).
struct Present {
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

// What the table knows of a part the plug-in does not have.
struct Missing {
    std::string_view subsystem{}; // the subsystem it belongs to
    UncheckedWork work{};         // what is left undone while it is missing
};

struct ConverterRow {
    ConverterTree tree;
    int id;
    int level; // ConverterLevel of the class; kLevelService for a service
    std::string_view className;
    ConverterMaker make = nullptr; // none: a missing part or a present service
    Missing missing;               // of a missing part; empty for a row with a maker
    bool present = false;          // a service row the plug-in has

    template <class T>
    consteval ConverterRow(ConverterTree tree_, int id_, int level_, std::string_view className_,
                           MakerOf<T>)
        : tree(tree_), id(id_), level(level_), className(className_), make(&MakeConverter<T>)
    {
        if (className_ != ClassNameOf<T>()) throw "the row's class name is not its maker's class";
    }
    consteval ConverterRow(ConverterTree tree_, int id_, int level_, std::string_view className_,
                           Missing missing_)
        : tree(tree_), id(id_), level(level_), className(className_), missing(missing_)
    {
        if (missing_.subsystem.empty()) throw "a missing part names its subsystem";
    }
    consteval ConverterRow(ConverterTree tree_, int id_, int level_, std::string_view className_,
                           Present)
        : tree(tree_), id(id_), level(level_), className(className_), present(true)
    {
        if (level_ != kLevelService) throw "only a service is present without a maker";
    }

    bool IsMissing() const noexcept { return make == nullptr && !present; }
};

namespace converter_table
{
using enum ConverterTree;
inline constexpr Missing kColour{"graphics and colour", UncheckedWork::Colour};
inline constexpr Missing kImages{"graphics and colour", UncheckedWork::Images};
inline constexpr Missing kGraphics{"graphics and colour", UncheckedWork::Graphics};
inline constexpr Missing kTransparency{"graphics and colour", UncheckedWork::Transparency};
inline constexpr Missing kRasterising{"graphics and colour", UncheckedWork::Rasterising};
inline constexpr Missing kInvisible{"graphics and colour", UncheckedWork::Invisible};

inline constexpr ConverterRow kRows[] = {
    // ---- PDF/A tree: document level (both lists) and the identification the root runs
    {PDFA, 101, kLevelDocument, "CPDFA_OuputIntent", MakerOf<CPDFA_OuputIntent>{}},
    {PDFA, 102, kLevelDocument, "CDocInformationDict", MakerOf<CDocInformationDict>{}},
    {PDFA, 103, kLevelDocument, "CEmbedExternalStream", MakerOf<CEmbedExternalStream>{}},
    {PDFA, 104, kLevelDocument, "CFilterConverter", MakerOf<CFilterConverter>{}},
    {PDFA, 105, kLevelDocument, "CInteractiveForm", MakerOf<CInteractiveForm>{}},
    {PDFA, 106, kLevelDocument, "COCProperiesConverter", MakerOf<COCProperiesConverter>{}},
    {PDFA, 107, kLevelDocument, "CPDFA_StructTreeRootConverer",
     MakerOf<CPDFA_StructTreeRootConverer>{}},
    {PDFA, 107, kLevelDocument, "PDFA_ApplyConformanceLevelToXMP",
     MakerOf<PDFA_ApplyConformanceLevelToXMP>{}},
    {PDFA, 108, kLevelDocument, "CMetadataESchemaConverter", MakerOf<CMetadataESchemaConverter>{}},
    {PDFA, 109, kLevelDocument, "PDFA_CheckMarkedContent", MakerOf<PDFA_CheckMarkedContent>{}},
    {PDFA, 110, kLevelDocument, "PDFA_ObjectValidatorConvertor",
     MakerOf<PDFA_ObjectValidatorConvertor>{}},
    {PDFA, 111, kLevelDocument, "PDFA_DocLevelActions", MakerOf<PDFA_DocLevelActions>{}},
    {PDFA, 112, kLevelDocument, "CEmbeddedFilesConvertor", MakerOf<CEmbeddedFilesConvertor>{}},
    {PDFA, 114, kLevelDocument, "PDFA_RootConverter", MakerOf<PDFA_RootConverter>{}},
    {PDFA, 115, kLevelDocument, "CPDFA_TaggingStructure", MakerOf<CPDFA_TaggingStructure>{}},
    {PDFA, 116, kLevelDocument, "CPDFA_OutlineConverter", MakerOf<CPDFA_OutlineConverter>{}},
    {PDFA, 124, kLevelDocument, "CDocInfoAndMetadata", MakerOf<CDocInfoAndMetadata>{}},
    {PDFA, 125, kLevelDocument, "CPDFA_NameObjectValidator", MakerOf<CPDFA_NameObjectValidator>{}},
    // ---- PDF/A tree: page level
    {PDFA, 201, kLevelPage, "CPDFA_AnnotConverter", MakerOf<CPDFA_AnnotConverter>{}},
    {PDFA, 202, kLevelPage, "PDFA_PageSizeConvertor", MakerOf<PDFA_PageSizeConvertor>{}},
    {PDFA, 203, kLevelPage, "PDFA_ResourceDictionaryCreator",
     MakerOf<PDFA_ResourceDictionaryCreator>{}},
    {PDFA, 400, kLevelResource, "PDFA_ResourceConvertor", MakerOf<PDFA_ResourceConvertor>{}},
    // The resource converter's own list (its Init adds it).
    {PDFA, 401, kLevelResource, "PDFA_ExtendedGraphicsStateConverter",
     MakerOf<PDFA_ExtendedGraphicsStateConverter>{}},
    // ---- PDF/A tree: graphics-element level
    {PDFA, 301, kLevelElement, "CXFormConverter", MakerOf<CXFormConverter>{}},
    {PDFA, 302, kLevelElement, "CXImageConverter", MakerOf<CXImageConverter>{}},
    {PDFA, 303, kLevelElement, "PDFA_ColorConvertor", MakerOf<PDFA_ColorConvertor>{}},
    {PDFA, 304, kLevelElement, "PDFA_ShadingConvertor", MakerOf<PDFA_ShadingConvertor>{}},
    {PDFA, 305, kLevelElement, "PDFA_FontConvertor", MakerOf<PDFA_FontConvertor>{}},
    {PDFA, 306, kLevelElement, "CRemoveTransferFunction", MakerOf<CRemoveTransferFunction>{}},
    {PDFA, 307, kLevelElement, "CUpdateOPM", MakerOf<CUpdateOPM>{}},
    {PDFA, 308, kLevelElement, "CPDFA_TransparencyConverter",
     MakerOf<CPDFA_TransparencyConverter>{}},
    {PDFA, 309, kLevelElement, "CFlattenLayers", MakerOf<CFlattenLayers>{}},
    {PDFA, 309, kLevelElement, "CreateMarkedContent", MakerOf<CreateMarkedContent>{}},
    {PDFA, 310, kLevelElement, "PDFA_BlendingColorSpaceConverter",
     MakerOf<PDFA_BlendingColorSpaceConverter>{}},
    {PDFA, 311, kLevelElement, "CRasterizeRecursiveItem", MakerOf<CRasterizeRecursiveItem>{}},
    {PDFA, 312, kLevelElement, "RemoveInsibleObjects", MakerOf<RemoveInsibleObjects>{}},
    {PDFA, 317, kLevelElement, "CPDFA_ValidateLimits", MakerOf<CPDFA_ValidateLimits>{}},
    {PDFA, 333, kLevelElement, "CMCMetadata", MakerOf<CMCMetadata>{}},
    // ---- PDF/A drivers: target colour space, bits limit, graphics state of each element
    {PDFA, 0, kLevelService, "CColorManager", Present{}},

    // ---- converter factory (PDF/X trees), ascending
    {PDFX, 101, kLevelDocument, "CPDFA_OuputIntent", MakerOf<CPDFA_OuputIntent>{}},
    {PDFX, 102, kLevelDocument, "CDocInformationDict", MakerOf<CDocInformationDict>{}},
    {PDFX, 103, kLevelDocument, "CEmbedExternalStream", MakerOf<CEmbedExternalStream>{}},
    {PDFX, 104, kLevelDocument, "CFilterConverter", MakerOf<CFilterConverter>{}},
    {PDFX, 105, kLevelDocument, "CInteractiveForm", MakerOf<CInteractiveForm>{}},
    {PDFX, 106, kLevelDocument, "COCProperiesConverter", MakerOf<COCProperiesConverter>{}},
    {PDFX, 107, kLevelDocument, "CPDFA_StructTreeRootConverer",
     MakerOf<CPDFA_StructTreeRootConverer>{}},
    {PDFX, 108, kLevelDocument, "CMetadataESchemaConverter", MakerOf<CMetadataESchemaConverter>{}},
    {PDFX, 109, kLevelDocument, "PDFA_CheckMarkedContent", MakerOf<PDFA_CheckMarkedContent>{}},
    {PDFX, 110, kLevelDocument, "PDFA_ObjectValidatorConvertor",
     MakerOf<PDFA_ObjectValidatorConvertor>{}},
    {PDFX, 111, kLevelDocument, "PDFA_DocLevelActions", MakerOf<PDFA_DocLevelActions>{}},
    {PDFX, 112, kLevelDocument, "CEmbeddedFilesConvertor", MakerOf<CEmbeddedFilesConvertor>{}},
    {PDFX, 113, kLevelDocument, "PDFA_PreliminaryCheck", MakerOf<PDFA_PreliminaryCheck>{}},
    {PDFX, 114, kLevelDocument, "CPDFA_OutlineConverter", MakerOf<CPDFA_OutlineConverter>{}},
    {PDFX, 115, kLevelDocument, "CPDFA_TaggingStructure", MakerOf<CPDFA_TaggingStructure>{}},
    {PDFX, 116, kLevelDocument, "PDFA_RootConverter", MakerOf<PDFA_RootConverter>{}},
    {PDFX, 117, kLevelDocument, "CPDFX_OuputIntent", MakerOf<CPDFX_OuputIntent>{}},
    {PDFX, 118, kLevelDocument, "CTitleCnv", MakerOf<CTitleCnv>{}},
    {PDFX, 119, kLevelDocument, "CTrappedCnv", MakerOf<CTrappedCnv>{}},
    {PDFX, 120, kLevelDocument, "CRemoveActions", MakerOf<CRemoveActions>{}},
    {PDFX, 121, kLevelDocument, "CPDFVersion", MakerOf<CPDFVersion>{}},
    {PDFX, 122, kLevelDocument, "CPDFX_SetPDFXStandard", MakerOf<CPDFX_SetPDFXStandard>{}},
    {PDFX, 123, kLevelDocument, "CFileSpecification", MakerOf<CFileSpecification>{}},
    {PDFX, 124, kLevelDocument, "CDocInfoAndMetadata", MakerOf<CDocInfoAndMetadata>{}},
    {PDFX, 125, kLevelDocument, "CPDFA_NameObjectValidator", MakerOf<CPDFA_NameObjectValidator>{}},
    {PDFX, 201, kLevelPage, "CPDFA_AnnotConverter", MakerOf<CPDFA_AnnotConverter>{}},
    {PDFX, 202, kLevelPage, "PDFA_PageSizeConvertor", MakerOf<PDFA_PageSizeConvertor>{}},
    {PDFX, 203, kLevelPage, "CPageNestedOrder", MakerOf<CPageNestedOrder>{}},
    {PDFX, 204, kLevelPage, "CPDFX_AnnotConverter", MakerOf<CPDFX_AnnotConverter>{}},
    {PDFX, 205, kLevelPage, "CPageDictCnv", MakerOf<CPageDictCnv>{}},
    {PDFX, 301, kLevelElement, "CXFormConverter", MakerOf<CXFormConverter>{}},
    {PDFX, 302, kLevelElement, "CXImageConverter", MakerOf<CXImageConverter>{}},
    {PDFX, 303, kLevelElement, "PDFA_ColorConvertor", MakerOf<PDFA_ColorConvertor>{}},
    {PDFX, 304, kLevelElement, "PDFA_ShadingConvertor", MakerOf<PDFA_ShadingConvertor>{}},
    {PDFX, 305, kLevelElement, "PDFA_FontConvertor", MakerOf<PDFA_FontConvertor>{}},
    {PDFX, 306, kLevelElement, "CRemoveTransferFunction", MakerOf<CRemoveTransferFunction>{}},
    {PDFX, 307, kLevelElement, "CUpdateOPM", MakerOf<CUpdateOPM>{}},
    {PDFX, 308, kLevelElement, "CPDFA_TransparencyConverter",
     MakerOf<CPDFA_TransparencyConverter>{}},
    {PDFX, 309, kLevelElement, "CreateMarkedContent", MakerOf<CreateMarkedContent>{}},
    {PDFX, 310, kLevelElement, "PDFA_BlendingColorSpaceConverter",
     MakerOf<PDFA_BlendingColorSpaceConverter>{}},
    {PDFX, 311, kLevelElement, "CRasterizeRecursiveItem", MakerOf<CRasterizeRecursiveItem>{}},
    {PDFX, 312, kLevelElement, "RemoveInsibleObjects", MakerOf<RemoveInsibleObjects>{}},
    {PDFX, 313, kLevelElement, "CFlattenLayers", MakerOf<CFlattenLayers>{}},
    {PDFX, 314, kLevelElement, "CTransparency", MakerOf<CTransparency>{}},
    {PDFX, 315, kLevelElement, "CRasterizeRecursiveItem", MakerOf<CRasterizeRecursiveItem>{}},
    {PDFX, 316, kLevelElement, "CValidateLayers", MakerOf<CValidateLayers>{}},
    {PDFX, 400, kLevelResource, "PDFA_ResourceConvertor", MakerOf<PDFA_ResourceConvertor>{}},
    // ---- PDF/X drivers: target colour space, bits limit, graphics state of each element
    {PDFX, 0, kLevelService, "CColorManager", Present{}},
};

consteval const ConverterRow& Find(ConverterTree tree, int id, std::string_view className)
{
    for (const ConverterRow& row : kRows)
        if (row.tree == tree && row.id == id && (className.empty() || row.className == className))
            return row;
    throw "the converter table has no such row";
}
} // namespace converter_table

// Every row of the table.
inline constexpr std::span<const ConverterRow> kConverterTable = converter_table::kRows;

// The PDF/A tree's row (id, className); a pair the table lacks does not compile.
consteval const ConverterRow& PdfaRow(int id, std::string_view className)
{
    return converter_table::Find(ConverterTree::PDFA, id, className);
}

// The factory's row for id; an identifier the table lacks does not compile.
consteval const ConverterRow& PdfxRow(int id)
{
    return converter_table::Find(ConverterTree::PDFX, id, {});
}

// Whether the table has the row (tree, id, className) and it is a missing part.
bool IsMissingPart(ConverterTree tree, int id, std::string_view className) noexcept;

// When (tree, id, className) is a missing row of the table and the context has a report: adds
// the warning of the row's kind of unchecked work (object kind 0, no location) unless the report
// already has it, so each kind is reported once per run however often and in however many
// (nested) trees it is passed over.  Anything else does nothing.  A failing text lookup raises
// _com_error, as ConversionReport::AddMessage does.
void ReportUncheckedWork(CConfig* context, ConverterTree tree, int id, std::string_view className);
// Whether messageId is one of those warnings (they say what the plug-in left undone, not what
// it found in the document).
bool IsUncheckedWorkMessage(ATOM32 messageId) noexcept;

// A new converter of the class className constructed over (context, id); none when the plug-in
// has no class of that name.  Construction failures (std::bad_alloc) go to the caller.
std::unique_ptr<CBaseConverter> MakeConverterOfClass(std::string_view className, CConfig* context,
                                                     int id);

// A new converter of row's class over (context, row's id); none for a missing part.
// Construction failures (std::bad_alloc) go to the caller.
std::unique_ptr<CBaseConverter> MakeConverterOfRow(const ConverterRow& row, CConfig* context);

// Attaches a new converter of row's class over (parent's context, row's id) with
// parent.AddConverter; a missing part is passed over and its unchecked work reported
// (ReportUncheckedWork).  True when a converter was handed on.
bool AddConverterOfRow(LeveledConverter& parent, const ConverterRow& row);
