// The resource translator of a conversion context: the target document, the resource cache of
// the font operations, and the run's colour management and resource creator.  Contained in the
// context.  The colour manager, colour configuration and resource creator are made by the
// subsystems through the context's run operations (core/RunOperations.h); core/ only holds them,
// their types forward-declared.
#pragma once

#include <cstdint>
#include <map>

#include "core/StubRef.h"
#include "host/IQZK.h"
#include "platform/coclass.h"

class CConfig;
class CResCreator;
class CMConfig;
class CColorManager;

class PDFA_ResTranslator : public cCoClassStub
{
public:
    PDFA_ResTranslator() = default;
    // The translator of a nested run: the same target document, resource creator, colour
    // configuration and colour manager (a reference of its own on each), a new cache map holding
    // the same objects, and the same context back reference.
    PDFA_ResTranslator(const PDFA_ResTranslator& other) = default;
    PDFA_ResTranslator& operator=(const PDFA_ResTranslator&) = delete;
    // Releases the colour manager, resource creator, colour configuration, cache entries and
    // target document, in that order.
    ~PDFA_ResTranslator() override;

    // Binds the run's colour management: records context, takes document as the target (a
    // reference of its own) and has the context's makeColorManagement operation make the run's
    // colour configuration and manager in place of those bound before.  A context without that
    // operation (or no context) leaves both empty.  Host failures raise _com_error.
    void InitColorManagement(CConfig* context, IQZK_Document* document);
    // The run's resource creator (returned without a new reference): the context's
    // makeResCreator operation makes it on first use, and again when the target document has
    // changed since, so a creator never writes into another document; none without a context or
    // that operation.  Host failures raise _com_error.
    CResCreator* GetResCreator();

    ComPtr<IQZK_Document> targetDocument;
    // Host objects made by the font operations, by 64-bit key.
    std::map<std::uint64_t, ComPtr<IUnknown>> resourceCache;
    StubRef<CResCreator> resCreator;
    CConfig* context = nullptr; // the context the translator works for (not owned)
    StubRef<CMConfig> colorConfig;
    StubRef<CColorManager> colorManager;
};
