// The host-facing half of the conversion context: the host's service objects, the progress
// monitor with the cancellation poll, the options, the FreeType instance, the profile list, the
// output-intent record and the layer visibility of the editor's view.
//
// Built, used and destroyed on the thread of the export run; the poll counter and latch are
// plain fields for that reason.
#pragma once

#include <cstdint>

#include "core/ProfileRecord.h"
#include "core/StubRef.h"
#include "host/IAFS.h"
#include "host/IAUX.h"
#include "host/IQZK.h"
#include "host/IQZS.h"
#include "host/IQZW.h"
#include "host/IUIX.h"
#include "platform/coclass.h"

struct FT_LibraryRec_; // FreeType's library record (FT_Library is a pointer to it)
class ProfilesInfo;

class CEditorAPI : public cCoClassStub
{
public:
    CEditorAPI() = default;
    ~CEditorAPI() override;
    CEditorAPI(const CEditorAPI&) = delete;
    CEditorAPI& operator=(const CEditorAPI&) = delete;

    // The cancellation poll of long stages.  status is the caller's result code of its current
    // piece of work.  True (stop now) when:
    //  - status is a failure the auxiliary library calls a cancellation (status left as is);
    //  - a cancellation was seen before in this context (status = E_CANCELLED);
    //  - on every third call with a progress monitor, the monitor or its cancel signal reports
    //    cancellation (the latch is set, status = E_CANCELLED).
    // Host calls made here that fail count as no cancellation; the poll never raises.
    bool PollCancel(HRESULT& status) noexcept;

    // Whether the run's progress monitor reports cancellation now (any non-zero answer).  No
    // monitor, or a failing call, counts as not cancelled.  The converter lists test this before
    // each converter.
    bool MonitorReportsCancel() const noexcept;

    std::uint32_t GetPollCounter() const noexcept { return pollCounter_; }
    bool IsCancelLatched() const noexcept { return cancelLatch_ != 0; }

    // The layer visibility of the editor's view, taken at the start of the run.
    ComPtr<IQZK_OCContext> ocContext;
    // The chosen output-intent profile; its family is the output colour model (3 until an
    // output-intent converter sets 0 gray, 1 RGB or 2 CMYK).
    ProfileRecord outputIntent;
    // The ICC profiles the host offers (set by the run).
    StubRef<ProfilesInfo> profiles;
    // The run's options; not owned (the host's container outlives the run).
    IAUX_Cab* options = nullptr;
    // The context's FreeType library instance (a reference of its own; released by ~CConfig).
    FT_LibraryRec_* ftLibrary = nullptr;
    // The run's conversion monitor; empty when the host gave none.
    ComPtr<IProgressMon> progress;

protected:
    friend class CConfig;
    std::uint32_t pollCounter_ = 0;
    std::uint8_t cancelLatch_ = 0;

public:
    // The host services (the plug-in's extension objects), released first on destruction.
    ComPtr<IQZW_Application> app;
    ComPtr<IQZK_Library> qzk;
    ComPtr<IQZS_Library> qzs;
    ComPtr<IUIX_Library> uix;
    ComPtr<IAUX_Library> aux;
    ComPtr<IAFS_Library> afs;
    ComPtr<IUnknown> qzj; // the image library ("QZJ"); the plug-in only hands it on
};
