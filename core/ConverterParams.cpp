/*
 * Reads the conversion options from the host's option store into the members and works out from
 * them whether the run is PDF/X or PDF/A. Each read goes through ReadItem, so a failure surfaces
 * as a _com_error naming the option. The Standard option is decisive: it is read after the common
 * options, and the PDF/A part and conformance are read only when it is absent or -1.
 */
#include "core/ConverterParams.h"

#include <new>
#include <string>

namespace
{

// The lowest RasterDPI a run uses.
constexpr std::int32_t kMinRasterDPI = 72;

ComPtr<IAUX_CabNode> RootOf(IAUX_Cab* options)
{
    IAUX_CabNode* raw = nullptr;
    HRESULT hr = options->GetRoot(&raw);
    // Attached before the result is tested, so that a node handed out along with a failure code is
    // still released when CheckHr throws.
    ComPtr<IAUX_CabNode> root = ComPtr<IAUX_CabNode>::Attach(raw);
    CheckHr(hr);
    if (!root) _com_issue_error(E_POINTER);
    return root;
}

// Runs read(root) for the option `name`; any failure becomes _com_error naming the option.
template <class Read> void ReadItem(IAUX_Cab* options, const char16_t* name, Read read)
{
    HRESULT hr = E_FAIL;
    try {
        // The root is fetched anew for every option, so that a failure to get it is also reported
        // under the option's name.
        read(*RootOf(options));
        return;
    } catch (const _com_error& e) {
        hr = e.Error();
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (const std::exception&) {
        hr = E_FAIL;
    }
    _com_issue_error(hr, std::u16string(u"The option \"") + name + u"\" could not be read");
}

void ReadBool(IAUX_Cab* options, const char16_t* name, VARIANT_BOOL fallback, VARIANT_BOOL& out)
{
    ReadItem(options, name, [&](IAUX_CabNode& root) {
        // The value lands in a local first, so a failed read leaves the member as it was.
        VARIANT_BOOL v = fallback;
        CheckHr(root.GetBool(name, fallback, &v));
        out = v;
    });
}

void ReadInt(IAUX_Cab* options, const char16_t* name, LONG fallback, std::int32_t& out)
{
    ReadItem(options, name, [&](IAUX_CabNode& root) {
        LONG v = fallback;
        CheckHr(root.GetInt(name, fallback, &v));
        out = v;
    });
}

} // namespace

ConverterParams::ConverterParams() : profile(u"sRGB") {}

// Each part sets one bit four places above the last: 1 gives 1, 2 gives 16, 3 gives 256 and 4
// gives 4096. Part 2 with conformance 1 is thus 17, and part 5 with conformance 1 is just 1.
std::int32_t ConverterParams::LevelCode(std::int32_t part, std::int32_t conformance) noexcept
{
    // A part outside 1 to 4 has no level meaning; it contributes nothing rather than an
    // undefined shift.  Unsigned arithmetic keeps odd conformance values defined as well.
    std::uint32_t partBits = (part >= 1 && part <= 4) ? (1u << (4 * (part - 1))) : 0u;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(conformance) + partBits);
}

// Null options leave every member unchanged. Members are assigned as they are read, so a failure
// midway keeps the earlier ones and the previous mode.
void ConverterParams::ReadFromParams(IAUX_Cab* options)
{
    if (!options) return;

    ReadBool(options, u"RemoveAdditionalActionsFromAllAnnots", VARIANT_FALSE,
             removeAdditionalActionsFromAllAnnots);
    ReadItem(options, u"Profile", [&](IAUX_CabNode& root) {
        Bstr v;
        CheckHr(root.GetString(u"Profile", u"", v.put()));
        // A null string is stored as an empty one. The sRGB set by the constructor survives only
        // when no options are given.
        profile = v ? std::move(v) : Bstr(u"");
    });
    ReadBool(options, u"AutoPDFAConformance", VARIANT_FALSE, autoPDFAConformance);
    ReadBool(options, u"SaveLayersFromDocView", VARIANT_TRUE, saveLayersFromDocView);
    ReadBool(options, u"RemoveAlternatePresentations", VARIANT_TRUE, removeAlternatePresentations);
    ReadBool(options, u"RemoveAnnotsFromPrintableArea", VARIANT_FALSE,
             removeAnnotsFromPrintableArea);
    ReadInt(options, u"RasterDPI", 300, rasterDPI);
    ReadBool(options, u"EmbedSubset", VARIANT_TRUE, embedSubset);
    ReadBool(options, u"RasterizeOnError", VARIANT_TRUE, rasterizeOnError);

    // Zero and negative values are raised to 72 too; there is no upper limit.
    if (rasterDPI < kMinRasterDPI) rasterDPI = kMinRasterDPI;

    std::int32_t standard = -1;
    ReadInt(options, u"Standard", -1, standard);
    if (standard != -1) {
        mode = kModePDFX;
        // Any value other than 1 or 2, such as 0 or 7, becomes 3, so PdfxConverterIds finds a list
        // for it.
        pdfxStandard = (standard == 1 || standard == 2) ? standard : 3;
        return;
    }

    mode = kModePDFA;
    if (autoPDFAConformance) {
        // The automatic choice ignores the Part and Conformance options. The fixed code 1 equals
        // LevelCode(1, 0).
        part = 1;
        conformance = 0;
        levelCode = 1;
        return;
    }
    // With neither option given, part 2 and conformance 0 yield level code 16.
    ReadInt(options, u"Part", 2, part);
    ReadInt(options, u"Conformance", 0, conformance);
    levelCode = LevelCode(part, conformance);
}
