/*
 * A coroutine frame is shared between the promise inside it and the task that owns it from
 * outside, and the promise's continuation field tells the two how the run ends. Null means nobody
 * waits, another coroutine's handle is resumed at the end, and the coroutine's own handle means
 * that its owner is gone. Results and stored exceptions are read out of the frame, so the task has
 * to outlive any use of the reference it hands out.
 */
#include "core/CoroutineTask.h"

CoroutineTask TaskPromise::get_return_object() noexcept
{
    return CoroutineTask(CoroutineTask::Handle::from_promise(*this));
}

TaskPromise::FinalAwaiter TaskPromise::final_suspend() noexcept
{
    FinalAwaiter a;
    // Decided before suspending: with its own handle as continuation, await_suspend would resume a
    // coroutine already at its final suspension point, which is undefined behaviour.
    a.self_continuation = continuation && continuation.address() ==
                                              CoroutineTask::Handle::from_promise(*this).address();
    return a;
}

std::coroutine_handle<>
TaskPromise::FinalAwaiter::await_suspend(std::coroutine_handle<TaskPromise> finishing) noexcept
{
    if (std::coroutine_handle<> next = finishing.promise().continuation) return next;
    return std::noop_coroutine();
}

CoroutineTask& CoroutineTask::operator=(CoroutineTask&& other) noexcept
{
    if (this != &other) {
        DestroyHeld();
        // The source becomes empty (index 2), so its destructor cannot destroy the same frame a
        // second time.
        storage_ = std::exchange(other.storage_, Storage(std::in_place_index<2>));
    }
    return *this;
}

CoroutineTask::~CoroutineTask()
{
    DestroyHeld();
}

void CoroutineTask::DestroyHeld() noexcept
{
    if (storage_.index() != kCoroutine) return;
    Handle h = std::get<kCoroutine>(storage_);
    storage_.emplace<2>();
    if (!h) return;
    // done() is true only at the final suspension point, so nothing of the body is left to run
    // when the frame is destroyed.
    if (h.done())
        h.destroy();
    else
        // Still suspended somewhere: the coroutine frees its own frame when it finishes
        // (TaskPromise::FinalAwaiter is then ready).
        h.promise().continuation = h;
}

CoroutineTask::Handle CoroutineTask::Coroutine() const noexcept
{
    return storage_.index() == kCoroutine ? std::get<kCoroutine>(storage_) : Handle();
}

bool CoroutineTask::IsReady() const noexcept
{
    if (storage_.index() == kValue) return true;
    Handle h = Coroutine();
    return h && h.done();
}

HRESULT& CoroutineTask::Result()
{
    if (storage_.index() == kCoroutine) {
        Handle h = std::get<kCoroutine>(storage_);
        // A result that does not exist yet is never handed out as if it did.
        if (!h || !h.done()) _com_issue_error(E_UNEXPECTED);
        // Tested before the result, which still reads S_OK when an exception left the body.
        if (h.promise().error) std::rethrow_exception(h.promise().error);
        return h.promise().result;
    }
    return std::get<kValue>(storage_); // std::bad_variant_access when empty
}

bool TaskAwaiter::await_ready() const noexcept
{
    // An empty task counts as ready too, so await_resume raises at once instead of the awaiter
    // waiting for a resume that never comes.
    if (!task || task->Index() != CoroutineTask::kCoroutine) return true;
    CoroutineTask::Handle h = task->Coroutine();
    return !h || h.done();
}

bool TaskAwaiter::await_suspend(std::coroutine_handle<> awaiting) const noexcept
{
    if (!task) return false;
    CoroutineTask::Handle h = task->Coroutine();
    if (!h || h.done()) return false;
    // There is one slot, so a task can have one waiting coroutine at a time.
    h.promise().continuation = awaiting;
    return true;
}

HRESULT& TaskAwaiter::await_resume() const
{
    if (!task) throw std::bad_variant_access();
    return task->Result();
}
