/*
 * Turns converter class names into new converter objects and reports, once per kind of work, the
 * named classes that cannot be made. AddConverterOfClass tries MakeConverterOfClass first and goes
 * to ReportUncheckedWork only when that gives nothing. The maker table decides what can be built,
 * while kMissingParts decides what is reported, so a name found in neither is passed over without
 * a warning. The warnings are message identifiers taken from StringIdTable, which is also how
 * IsUncheckedWorkMessage recognises them later.
 */
#include "core/ConverterClasses.h"

#include <algorithm>
#include <iterator>

#include "color/CPDFA_OuputIntent.h"
#include "color/CPDFX_OuputIntent.h"
#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/LeveledConverter.h"
#include "core/PDFA_PreliminaryCheck.h"
#include "core/StringIdTable.h"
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
#include "graphics/PDFA_ResourceDictionaryCreator.h"
#include "metadata/CDocInfoAndMetadata.h"
#include "metadata/CDocInformationDict.h"
#include "metadata/CMetadataESchemaConverter.h"
#include "metadata/CPDFVersion.h"
#include "metadata/CPDFX_SetPDFXStandard.h"
#include "metadata/CTitleCnv.h"
#include "metadata/CTrappedCnv.h"
#include "metadata/PDFA_ApplyConformanceLevelToXMP.h"

namespace
{

using Maker = std::unique_ptr<CBaseConverter> (*)(CConfig*, int);

// Gives every converter class the same function signature, so that the table can hold plain
// function pointers and be constexpr. A class used here must derive from CBaseConverter and be
// constructible from a context and an identifier.
template <class T> std::unique_ptr<CBaseConverter> Make(CConfig* context, int id)
{
    return std::make_unique<T>(context, id);
}

// Pairs the exact, case-sensitive class name with the function that constructs that class.
struct ConverterClass {
    std::string_view name;
    Maker make;
};

// Every converter class the trees create by name that the plug-in has.  A class of a later
// subsystem gets its row here when it lands (and leaves kMissingParts).
constexpr ConverterClass kConverterClasses[] = {
    // colour
    {"CPDFA_OuputIntent", &Make<CPDFA_OuputIntent>},
    {"CPDFX_OuputIntent", &Make<CPDFX_OuputIntent>},
    // conversion core and graphics
    {"PDFA_FontConvertor", &Make<PDFA_FontConvertor>},
    {"PDFA_PreliminaryCheck", &Make<PDFA_PreliminaryCheck>},
    {"PDFA_ResourceDictionaryCreator", &Make<PDFA_ResourceDictionaryCreator>},
    // document structure
    {"CEmbedExternalStream", &Make<CEmbedExternalStream>},
    {"CEmbeddedFilesConvertor", &Make<CEmbeddedFilesConvertor>},
    {"CFileSpecification", &Make<CFileSpecification>},
    {"CFilterConverter", &Make<CFilterConverter>},
    {"CFlattenLayers", &Make<CFlattenLayers>},
    {"CInteractiveForm", &Make<CInteractiveForm>},
    {"COCProperiesConverter", &Make<COCProperiesConverter>},
    {"CPDFA_AnnotConverter", &Make<CPDFA_AnnotConverter>},
    {"CPDFA_NameObjectValidator", &Make<CPDFA_NameObjectValidator>},
    {"CPDFA_OutlineConverter", &Make<CPDFA_OutlineConverter>},
    {"CPDFA_StructTreeRootConverer", &Make<CPDFA_StructTreeRootConverer>},
    {"CPDFA_TaggingStructure", &Make<CPDFA_TaggingStructure>},
    {"CPDFA_ValidateLimits", &Make<CPDFA_ValidateLimits>},
    {"CPDFX_AnnotConverter", &Make<CPDFX_AnnotConverter>},
    {"CPageDictCnv", &Make<CPageDictCnv>},
    {"CPageNestedOrder", &Make<CPageNestedOrder>},
    {"CRemoveActions", &Make<CRemoveActions>},
    {"CValidateLayers", &Make<CValidateLayers>},
    {"CreateMarkedContent", &Make<CreateMarkedContent>},
    {"PDFA_CheckMarkedContent", &Make<PDFA_CheckMarkedContent>},
    {"PDFA_DocLevelActions", &Make<PDFA_DocLevelActions>},
    {"PDFA_ObjectValidatorConvertor", &Make<PDFA_ObjectValidatorConvertor>},
    {"PDFA_PageSizeConvertor", &Make<PDFA_PageSizeConvertor>},
    {"PDFA_RootConverter", &Make<PDFA_RootConverter>},
    {"CMCMetadata", &Make<CMCMetadata>},
    // metadata
    {"CDocInfoAndMetadata", &Make<CDocInfoAndMetadata>},
    {"CDocInformationDict", &Make<CDocInformationDict>},
    {"CMetadataESchemaConverter", &Make<CMetadataESchemaConverter>},
    {"CPDFVersion", &Make<CPDFVersion>},
    {"CPDFX_SetPDFXStandard", &Make<CPDFX_SetPDFXStandard>},
    {"CTitleCnv", &Make<CTitleCnv>},
    {"CTrappedCnv", &Make<CTrappedCnv>},
    {"PDFA_ApplyConformanceLevelToXMP", &Make<PDFA_ApplyConformanceLevelToXMP>},
};

// This list is kept by hand beside the enum. A kind added to UncheckedWork but not here would
// escape the compile-time name check below, and IsUncheckedWorkMessage would not recognise its
// warning.
constexpr UncheckedWork kUncheckedWorkKinds[] = {
    UncheckedWork::Colour,       UncheckedWork::Images,      UncheckedWork::Graphics,
    UncheckedWork::Transparency, UncheckedWork::Rasterising, UncheckedWork::Invisible,
};

// FindStringName answers kStringNameCount for an unknown name. UncheckedWorkMessage uses the
// answer as an index without testing it, so a misspelt or unregistered name has to stop the build
// here.
constexpr bool EveryKindHasARegisteredName()
{
    for (UncheckedWork work : kUncheckedWorkKinds)
        if (FindStringName(UncheckedWorkMessageName(work)) == kStringNameCount) return false;
    return true;
}
static_assert(EveryKindHasARegisteredName());

// The report warning of a kind of unchecked work.
ATOM32 UncheckedWorkMessage(UncheckedWork work) noexcept
{
    return StringIdTable[FindStringName(UncheckedWorkMessageName(work))];
}

} // namespace

// All three parts of the key must match, since the trees share identifiers and classes:
// CRasterizeRecursiveItem stands under both 311 and 315 in the PDF/X rows, and 301 occurs in both
// trees. The report itself serves as the memory of what was already warned about, so no separate
// flag is kept.
void ReportUncheckedWork(CConfig* context, ConverterTree tree, int id, std::string_view className)
{
    if (!context || !context->report) return;
    for (const MissingPart& m : kMissingParts) {
        if (m.tree != tree || m.id != id || m.className != className) continue;
        const ATOM32 message = UncheckedWorkMessage(m.work);
        // The test is by message, not by row. In the PDF/A tree 303 and 304 are both of the Colour
        // kind, so when 303 has been passed over first, 304 finds the message present and adds
        // nothing.
        if (context->report->GetEntries().count(message) == 0)
            context->report->AddMessage(message, ReportParams(), kSeverityWarning, 0, -1);
        // The first matching row settles the call, whether or not a warning was added.
        return;
    }
}

bool IsUncheckedWorkMessage(ATOM32 messageId) noexcept
{
    // Zero is turned away before the comparison, so that a table slot holding zero could not make
    // it pass for a warning.
    if (messageId == 0) return false;
    for (UncheckedWork work : kUncheckedWorkKinds)
        if (UncheckedWorkMessage(work) == messageId) return true;
    return false;
}

// Uses the same three-part key as ReportUncheckedWork but reports nothing. For example, 315 with
// CRasterizeRecursiveItem is a row for PDFX and not for PDFA, where that class is listed under 311
// only.
bool IsMissingPart(ConverterTree tree, int id, std::string_view className) noexcept
{
    return std::any_of(std::begin(kMissingParts), std::end(kMissingParts),
                       [&](const MissingPart& m) {
                           return m.tree == tree && m.id == id && m.className == className;
                       });
}

// The identifier is handed to the constructor as given and is not checked against the name, so one
// class can be made under several identifiers. The caller owns the result and must test it for
// null.
std::unique_ptr<CBaseConverter> MakeConverterOfClass(std::string_view className, CConfig* context,
                                                     int id)
{
    for (const ConverterClass& c : kConverterClasses)
        if (c.name == className) return c.make(context, id);
    return nullptr;
}

bool AddConverterOfClass(LeveledConverter& parent, std::string_view className, int id)
{
    std::unique_ptr<CBaseConverter> converter =
        MakeConverterOfClass(className, parent.GetContext(), id);
    if (!converter) {
        // The tree is fixed to PDFA, so a caller building a PDF/X tree would get the wrong rows;
        // BuildConverterChain makes its own report for that numbering. The result is false whether
        // or not a row matched.
        ReportUncheckedWork(parent.GetContext(), ConverterTree::PDFA, id, className);
        return false;
    }
    // Ownership passes to the parent here, so the local pointer must not be used afterwards.
    parent.AddConverter(std::move(converter));
    return true;
}
