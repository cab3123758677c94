#include "core/CEditorAPI.h"

CEditorAPI::~CEditorAPI()
{
    // The host services go first, then the other interface members (member order would release
    // the services first as well; this states it).
    qzj.reset();
    afs.reset();
    aux.reset();
    uix.reset();
    qzs.reset();
    qzk.reset();
    app.reset();
}

bool CEditorAPI::PollCancel(HRESULT& status) noexcept
{
    if (FAILED(status) && aux) {
        VARIANT_BOOL isCancel = VARIANT_FALSE;
        if (SUCCEEDED(aux->IsCancelCode(status, &isCancel)) && isCancel) return true;
    }
    if (cancelLatch_) {
        status = E_CANCELLED;
        return true;
    }
    if (progress) {
        ++pollCounter_; // wraps at 2^32
        if (pollCounter_ % 3 == 0) {
            VARIANT_BOOL canceled = VARIANT_FALSE;
            if (SUCCEEDED(progress->IsCanceled(&canceled)) && canceled) {
                cancelLatch_ = 1;
                status = E_CANCELLED;
                return true;
            }
            ICancelSignal* raw = nullptr;
            HRESULT hr = progress->GetCancelSignal(&raw);
            // Adopted whatever the answer, so an object handed out with a failure is released too.
            ComPtr<ICancelSignal> signal = ComPtr<ICancelSignal>::Attach(raw);
            if (SUCCEEDED(hr) && signal) {
                VARIANT_BOOL signaled = VARIANT_FALSE;
                if (SUCCEEDED(signal->IsCanceled(&signaled)) && signaled) {
                    cancelLatch_ = 1;
                    status = E_CANCELLED;
                    return true;
                }
            }
        }
    }
    return false;
}

bool CEditorAPI::MonitorReportsCancel() const noexcept
{
    if (!progress) return false;
    VARIANT_BOOL canceled = VARIANT_FALSE;
    return SUCCEEDED(progress->IsCanceled(&canceled)) && canceled != 0;
}
