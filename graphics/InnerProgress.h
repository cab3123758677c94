// The progress monitor the plug-in hands the host renderer while it flattens transparency: it
// keeps its own range, position and flags (the renderer's progress is not shown) and answers
// cancellation from the run's monitor, so that cancelling the run stops a long render.
#pragma once

#include "host/IAUX.h"
#include "platform/coclass.h"

class InnerProgress : public cCoClassUnknownT<InnerProgress, IProgressMon>
{
public:
    // outer: the run's monitor (a reference is kept), or none.
    explicit InnerProgress(IProgressMon* outer) : outer_(outer) {}

    // The out pointer is written when given; S_OK.
    HRESULT GetRange(double* range) override;
    // E_INVALIDARG for a range of 0 or less; a position above the new range is lowered to it.
    HRESULT SetRange(double range) override;
    HRESULT GetPos(double* pos) override;
    // Clamped to [0, range].
    HRESULT SetPos(double pos) override;
    // Texts and titles are not kept: S_OK, and an empty text for the getters.
    HRESULT SetText(LPCOLESTR text) override;
    HRESULT GetText(BSTR* text) override;
    HRESULT SetTitle(LPCOLESTR title) override;
    HRESULT GetTitle(BSTR* title) override;
    HRESULT GetFlags(LONG* flags) override;
    HRESULT SetFlags(LONG flags) override;
    HRESULT SetFlagsMasked(LONG value, LONG mask) override;
    // S_FALSE when an operation is already running (Begin) or none is (End).
    HRESULT BeginOperation() override;
    HRESULT EndOperation() override;
    // The run monitor's answer (false without one, or when it fails); true when this monitor
    // was cancelled itself.  S_OK; nothing written for a null pointer.
    HRESULT IsCanceled(VARIANT_BOOL* canceled) override;
    // No signal of its own: *signal = none.
    HRESULT GetCancelSignal(ICancelSignal** signal) override;

    // Makes every later IsCanceled answer true.
    void Cancel() noexcept { cancelled_ = true; }
    // How often the renderer asked for cancellation.
    long CancelQueries() const noexcept { return queries_; }

private:
    LONG flags_ = 0;
    double range_ = 1.0;
    double pos_ = 0.0;
    bool started_ = false;
    bool cancelled_ = false;
    long queries_ = 0;
    ComPtr<IProgressMon> outer_;
};
