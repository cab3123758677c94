/*
 * Builds the PDF/X conversion tree for the chosen standard from lists of numeric identifiers.
 * PdfxConverterIds picks the list, BuildConverterChain turns each identifier into a converter by
 * way of the factory table and MakeConverterOfClass, and BuildPdfxTree then calls Init on the
 * filled root. An identifier that yields no converter does not stop the build: it is skipped, and
 * a matching missing part is noted in the report. The settings must have been read before
 * BuildPdfxTree is called, because it takes the mode and the standard from them.
 */
#include "core/ConverterFactory.h"

#include <iterator>

#include "core/CConfig.h"
#include "core/CDocIterator.h"
#include "core/ConverterClasses.h"

namespace
{

// Each identifier stands here once, and the lookups rely on that by taking the first match. A row
// may name a class that cannot be made yet, such as 301; it must stay, because BuildConverterChain
// needs the class name to report the gap.
constexpr FactoryEntry kFactoryTable[] = {
    {101, "CPDFA_OuputIntent", kLevelDocument},
    {102, "CDocInformationDict", kLevelDocument},
    {103, "CEmbedExternalStream", kLevelDocument},
    {104, "CFilterConverter", kLevelDocument},
    {105, "CInteractiveForm", kLevelDocument},
    {106, "COCProperiesConverter", kLevelDocument},
    {107, "CPDFA_StructTreeRootConverer", kLevelDocument},
    {108, "CMetadataESchemaConverter", kLevelDocument},
    {109, "PDFA_CheckMarkedContent", kLevelDocument},
    {110, "PDFA_ObjectValidatorConvertor", kLevelDocument},
    {111, "PDFA_DocLevelActions", kLevelDocument},
    {112, "CEmbeddedFilesConvertor", kLevelDocument},
    {113, "PDFA_PreliminaryCheck", kLevelDocument},
    {114, "CPDFA_OutlineConverter", kLevelDocument},
    {115, "CPDFA_TaggingStructure", kLevelDocument},
    {116, "PDFA_RootConverter", kLevelDocument},
    {117, "CPDFX_OuputIntent", kLevelDocument},
    {118, "CTitleCnv", kLevelDocument},
    {119, "CTrappedCnv", kLevelDocument},
    {120, "CRemoveActions", kLevelDocument},
    {121, "CPDFVersion", kLevelDocument},
    {122, "CPDFX_SetPDFXStandard", kLevelDocument},
    {123, "CFileSpecification", kLevelDocument},
    {124, "CDocInfoAndMetadata", kLevelDocument},
    {125, "CPDFA_NameObjectValidator", kLevelDocument},
    {201, "CPDFA_AnnotConverter", kLevelPage},
    {202, "PDFA_PageSizeConvertor", kLevelPage},
    {203, "CPageNestedOrder", kLevelPage},
    {204, "CPDFX_AnnotConverter", kLevelPage},
    {205, "CPageDictCnv", kLevelPage},
    {301, "CXFormConverter", kLevelElement},
    {302, "CXImageConverter", kLevelElement},
    {303, "PDFA_ColorConvertor", kLevelElement},
    {304, "PDFA_ShadingConvertor", kLevelElement},
    {305, "PDFA_FontConvertor", kLevelElement},
    {306, "CRemoveTransferFunction", kLevelElement},
    {307, "CUpdateOPM", kLevelElement},
    {308, "CPDFA_TransparencyConverter", kLevelElement},
    {309, "CreateMarkedContent", kLevelElement},
    {310, "PDFA_BlendingColorSpaceConverter", kLevelElement},
    {311, "CRasterizeRecursiveItem", kLevelElement},
    {312, "RemoveInsibleObjects", kLevelElement},
    {313, "CFlattenLayers", kLevelElement},
    {314, "CTransparency", kLevelElement},
    {315, "CRasterizeRecursiveItem", kLevelElement},
    {316, "CValidateLayers", kLevelElement},
    {400, "PDFA_ResourceConvertor", kLevelResource},
};

// The Info agreement (102) follows the packet check (108), so that it holds for the packet as
// written.
constexpr std::int32_t kPdfx1aIds[] = {117, 119, 103, 104, 105, 106, 108, 102, 114, 116,
                                       118, 120, 121, 122, 123, 112, 203, 204, 205, 311,
                                       313, 314, 301, 302, 303, 304, 305, 306, 400};
// 119 twice: the trapping converter runs at both places.
constexpr std::int32_t kPdfx3Ids[] = {117, 103, 104, 105, 106, 108, 102, 114, 116, 118, 119,
                                      120, 121, 112, 122, 123, 119, 203, 204, 205, 311, 313,
                                      314, 301, 302, 303, 304, 305, 307, 306, 400};
// Unlike the two lists above, this one has 110, 310 and 316, and it leaves out 112, 123, 313 and
// 314. Converters are added to the root in list order, so moving an identifier changes the order
// of the tree.
constexpr std::int32_t kPdfx4Ids[] = {117, 103, 104, 105, 106, 108, 102, 110, 114, 116,
                                      118, 119, 120, 121, 122, 203, 204, 205, 311, 301,
                                      302, 303, 304, 305, 307, 306, 310, 316, 400};

// Pins the list lengths against an accidental loss or addition, so a deliberate change must update
// the number too. It does not check that the identifiers exist in the factory table.
static_assert(std::size(kPdfx1aIds) == 29 && std::size(kPdfx3Ids) == 31 &&
              std::size(kPdfx4Ids) == 29);

} // namespace

// The span views a constant array with static storage, so it stays valid for the whole run and the
// caller frees nothing.
std::span<const FactoryEntry> FactoryTable() noexcept
{
    return kFactoryTable;
}

// Null has two meanings here: the identifier is not in the table, or its class has no maker.
// BuildConverterChain tells them apart with a second table search.
std::unique_ptr<CBaseConverter> CreateConverter(int id, CConfig* context)
{
    for (const FactoryEntry& e : kFactoryTable)
        if (e.id == id) return MakeConverterOfClass(e.className, context, id);
    return nullptr;
}

std::unique_ptr<CDocIterator> BuildConverterChain(std::span<const std::int32_t> ids,
                                                  CConfig* context)
{
    // An empty list returns before anything is reported, so not even the colour manager warning is
    // recorded.
    if (ids.empty()) return nullptr;
    auto root = std::make_unique<CDocIterator>(context);
    for (std::int32_t id : ids) {
        if (std::unique_ptr<CBaseConverter> converter = CreateConverter(id, context)) {
            root->AddConverter(std::move(converter));
            continue;
        }
        // Finds the class name again, since CreateConverter gave back only null. Identifier 301
        // leads to CXFormConverter and the graphics warning, while an identifier absent from the
        // table matches no row and is skipped silently.
        for (const FactoryEntry& e : kFactoryTable)
            if (e.id == id) ReportUncheckedWork(context, ConverterTree::PDFX, id, e.className);
    }
    // The drivers of every PDF/X tree hand each element to the colour manager.
    ReportUncheckedWork(context, ConverterTree::PDFX, 0, "CColorManager");
    return root;
}

// An unknown standard gives an empty span, which BuildPdfxTree turns into an error. The
// identifiers are 1, 2 and 3, the values ReadFromParams stores.
std::span<const std::int32_t> PdfxConverterIds(int standard) noexcept
{
    switch (standard) {
    case 1:
        return kPdfx1aIds;
    case 2:
        return kPdfx3Ids;
    case 3:
        return kPdfx4Ids;
    default:
        return {};
    }
}

std::unique_ptr<CDocIterator> BuildPdfxTree(CConfig* context)
{
    // The mode is tested as well as the pointers, because pdfxStandard is set by ReadFromParams
    // only for a PDF/X run.
    if (!context || !context->settings || context->settings->mode != kModePDFX)
        _com_issue_error(E_INVALIDARG,
                         u"The conversion settings are not those of a PDF/X run: the options "
                         u"were not read, and no conversion tree is built");
    std::span<const std::int32_t> ids = PdfxConverterIds(context->settings->pdfxStandard);
    if (ids.empty())
        _com_issue_error(E_INVALIDARG,
                         u"The option \"Standard\" names no PDF/X standard; no conversion tree "
                         u"is built");
    std::unique_ptr<CDocIterator> root = BuildConverterChain(ids, context);
    // Init comes after every converter has been added, and BuildConverterChain does not call it.
    // The root cannot be null, as the empty list was refused above.
    root->Init();
    return root;
}
