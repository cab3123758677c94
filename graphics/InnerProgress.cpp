/*
 * Holds range, position, flags and an operation marker in memory for a renderer; none of them
 * reaches the outer monitor. Only IsCanceled calls out. SetRange and SetPos together keep the
 * position within 0 and a range that stays above 0.
 */
#include "graphics/InnerProgress.h"

#include <algorithm>

HRESULT InnerProgress::GetRange(double* range)
{
    if (range) *range = range_;
    return S_OK;
}

HRESULT InnerProgress::SetRange(double range)
{
    // The negated test also turns away a NaN range, which a plain range <= 0 would let through.
    if (!(range > 0)) return E_INVALIDARG;
    range_ = range;
    // Position 0.8 under a new range of 0.5 becomes 0.5.
    pos_ = std::min(pos_, range_);
    return S_OK;
}

HRESULT InnerProgress::GetPos(double* pos)
{
    if (pos) *pos = pos_;
    return S_OK;
}

HRESULT InnerProgress::SetPos(double pos)
{
    pos_ = std::clamp(pos, 0.0, range_);
    return S_OK;
}

HRESULT InnerProgress::SetText(LPCOLESTR)
{
    return S_OK;
}

HRESULT InnerProgress::GetText(BSTR* text)
{
    if (text) *text = nullptr;
    return S_OK;
}

HRESULT InnerProgress::SetTitle(LPCOLESTR)
{
    return S_OK;
}

HRESULT InnerProgress::GetTitle(BSTR* title)
{
    if (title) *title = nullptr;
    return S_OK;
}

HRESULT InnerProgress::GetFlags(LONG* flags)
{
    if (flags) *flags = flags_;
    return S_OK;
}

HRESULT InnerProgress::SetFlags(LONG flags)
{
    flags_ = flags;
    return S_OK;
}

HRESULT InnerProgress::SetFlagsMasked(LONG value, LONG mask)
{
    // Bits outside mask survive: flags 6, value 9, mask 3 give 4 | 1 = 5.
    flags_ = (flags_ & ~mask) | (value & mask);
    return S_OK;
}

HRESULT InnerProgress::BeginOperation()
{
    if (started_) return S_FALSE;
    started_ = true;
    return S_OK;
}

HRESULT InnerProgress::EndOperation()
{
    if (!started_) return S_FALSE;
    started_ = false;
    return S_OK;
}

HRESULT InnerProgress::IsCanceled(VARIANT_BOOL* canceled)
{
    if (!canceled) return S_OK;
    ++queries_;
    VARIANT_BOOL answer = VARIANT_FALSE;
    // A failed call may have written something, so the answer is reset.
    if (outer_ && FAILED(outer_->IsCanceled(&answer))) answer = VARIANT_FALSE;
    if (cancelled_) answer = VARIANT_TRUE;
    *canceled = answer ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT InnerProgress::GetCancelSignal(ICancelSignal** signal)
{
    if (signal) *signal = nullptr;
    return S_OK;
}
