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
    CConfig(const CConfig&) = delete;
    CConfig& operator=(const CConfig&) = delete;
    ~CConfig() override;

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
    // the outer context's in a nested run's (bounded by
    // qz::limits::kMaxEmbeddedDocumentNesting where embedded documents are converted).
    int nestingDepth = 0;
};

// The context of a nested run of outer (an embedded document's conversion), reporting to report
// (owned by the nested run; may be null).
//  Its own: a settings record copied from outer's (what the nested run raises stays in it), a
//  reference of its own on outer's FreeType library, no progress monitor (the nested run shows
//  nothing and is not cancelled from outside), no font locator and a translator with nothing
//  bound (the run's assembly gives it a locator and colour management for the embedded
//  document), no optional-content context, save flags 0, an empty done-set, poll counter 0 and
//  the cancel latch clear; the nesting depth one more than outer's.
//  Taken from outer: every host service outer has, each one as it is (a service outer lacks
//  stays empty and leaves the others alone), the profile list, the options pointer, the
//  output-intent record and the run's operations.
//  Nothing of the outer document's resource objects is handed on.
StubPtr<CConfig> MakeNestedContext(const CConfig& outer, ConversionReport* report);
