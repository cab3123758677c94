// The conversion context: one per run, shared by plain pointer by every converter of the tree.
// It owns its settings reference, host references, resource translator and FreeType reference;
// the report and the font locator belong to the run and are only referred to.
#pragma once

#include <cstdint>
#include <set>

#include "core/CEditorAPI.h"
#include "core/ConverterParams.h"
#include "core/PDFA_ResTranslator.h"
#include "core/RunOperations.h"

class ConversionReport;
class PDFA_SystemFontResLocator;

// Save flag that the final save of a PDF/A run and a changed header version ask for.
inline constexpr std::int32_t kSaveFlagFullRewrite = 4;

class CConfig : public CEditorAPI
{
public:
    // An empty context: no settings, no report, save flags 0, empty done-set; the output-intent
    // record empty (index -1, colour model 3).
    CConfig() = default;
    // A context for the given options: keeps the (unowned) options pointer, makes the settings
    // with their construction values and reads the options into them.  Raises _com_error naming
    // the option when an option cannot be read (ConverterParams::ReadFromParams).
    explicit CConfig(IAUX_Cab* params);
    // The context of a nested run (an embedded file's check).
    //  Shared with `outer`: the settings, the progress monitor, the profile list, the translator's
    //  target document, resource creator, colour configuration and colour manager (each with a
    //  reference of its own), the report (same plain pointer) and the FreeType library (a new
    //  library reference).
    //  Copied: the options pointer, the output-intent record, the font locator pointer, the
    //  run's operations, the translator's cache (a new map over the same objects) and its context
    //  back reference. Fresh: save flags 0, empty done-set, no optional-content context, poll
    //  counter 0 and the cancel latch clear; the nesting depth one more than the outer one's.  Then
    //  the host services are copied (CopyHostServices; its answer is not needed: a service the
    //  outer context lacks stays empty here too).
    CConfig(const CConfig& outer);
    CConfig& operator=(const CConfig&) = delete;
    ~CConfig() override;

    // Copies the seven host services from source in the order auxiliary library, application,
    // core library, UI library, structure library, image library, file-system library.  A missing
    // source, or a service the source lacks, stops the copy there (those copied so far stay) and
    // answers E_INVALIDARG; otherwise S_OK.
    HRESULT CopyHostServices(const CConfig* source) noexcept;

    // Starts the context's FreeType library instance (when it has none); a failure leaves the
    // handle empty.  Use this rather than FT_Init_FreeType: every holder releases its reference
    // with FT_Done_Library, which frees a library but never the memory record FT_Init_FreeType
    // allocates for it, so each run would leak one.  This library works over one process-wide
    // memory record instead.
    void StartFreeType() noexcept;

    // The run's settings; empty in a default-constructed context.
    StubPtr<ConverterParams> settings;
    // The run's report (owned by the run); none when the run has not attached one.
    ConversionReport* report = nullptr;
    PDFA_ResTranslator translator;
    // The operations that make the run's subsystem objects (set by the composition root).
    RunOperations operations;
    // The run's system font locator (owned by the run).
    PDFA_SystemFontResLocator* fontLocator = nullptr;
    // Flags of the run's final save (kSaveFlagFullRewrite or 0).
    std::int32_t saveFlags = 0;
    // Object numbers of the "Metadata" streams the XMP pass already handled.
    std::set<std::int32_t> metadataDone;
    // How many nested runs this context is inside: 0 for a run's own context, one more than
    // the outer context's in the copy a nested run makes (bounded by
    // qz::limits::kMaxEmbeddedDocumentNesting where embedded documents are converted).
    int nestingDepth = 0;
};
