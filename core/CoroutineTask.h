// The coroutine task of the image stages: a stage starts a sub-stage as a coroutine, holds it in
// a CoroutineTask, awaits it and takes its HRESULT result.
//
// Guarantees:
//  - A coroutine returning CoroutineTask starts at once and runs on the thread that created it
//    until it first suspends (no stage of this system ever moves to another thread, so in
//    practice every stage runs from its start to its end before its creator goes on).
//  - Awaiting a task whose coroutine has finished does not suspend; awaiting one that is still
//    suspended makes the awaiting coroutine its continuation, resumed when it finishes.
//  - Destroying a task destroys a finished coroutine at once; a coroutine still suspended is
//    marked so that it frees its own frame when it finishes.  The destructor never fails.
//  - An exception that leaves a stage's body is kept and raised again where the result is taken
//    (await_resume or Result), so a failing host call (_com_error) still reaches the converter
//    that runs the stage.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <utility>
#include <variant>

#include "platform/com.h"

class CoroutineTask;

// The promise of a stage coroutine: who awaits it and what it answered.
struct TaskPromise {
    // The coroutine to resume when this one finishes; none until somebody awaits it.  Equal to
    // the coroutine's own handle when its task was destroyed while it ran (see ~CoroutineTask).
    std::coroutine_handle<> continuation;
    HRESULT result = S_OK;
    std::exception_ptr error;

    // The awaiter of the final suspension point.
    struct FinalAwaiter {
        // Ready (the coroutine ends and its frame is freed at once) when nobody holds the task.
        bool await_ready() const noexcept { return self_continuation; }
        // The coroutine is now done; control passes to the awaiting coroutine, or back to whoever
        // resumed this one when nobody awaits it.
        std::coroutine_handle<>
        await_suspend(std::coroutine_handle<TaskPromise> finishing) noexcept;
        void await_resume() const noexcept {}

        bool self_continuation = false;
    };

    CoroutineTask get_return_object() noexcept;
    std::suspend_never initial_suspend() const noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept;
    void return_value(HRESULT hr) noexcept { result = hr; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

// What a stage coroutine returns to its creator: either a result value given directly or the
// coroutine that computes it.
class CoroutineTask
{
public:
    using promise_type = TaskPromise;
    using Handle = std::coroutine_handle<TaskPromise>;

    // Storage alternatives; their indices are the task's states.
    static constexpr std::size_t kValue = 0;
    static constexpr std::size_t kCoroutine = 1;

    // An empty task (neither value nor coroutine).
    CoroutineTask() noexcept : storage_(std::in_place_index<2>) {}
    // A task holding a result value (no coroutine).
    explicit CoroutineTask(HRESULT value) noexcept : storage_(std::in_place_index<kValue>, value) {}
    // A task owning a coroutine.
    explicit CoroutineTask(Handle coroutine) noexcept
        : storage_(std::in_place_index<kCoroutine>, coroutine)
    {
    }
    CoroutineTask(CoroutineTask&& other) noexcept
        : storage_(std::exchange(other.storage_, Storage(std::in_place_index<2>)))
    {
    }
    CoroutineTask& operator=(CoroutineTask&& other) noexcept;
    CoroutineTask(const CoroutineTask&) = delete;
    CoroutineTask& operator=(const CoroutineTask&) = delete;
    ~CoroutineTask();

    // 0 while the task holds a value, 1 while it holds a coroutine, 2 when empty.
    std::size_t Index() const noexcept { return storage_.index(); }
    // The coroutine held, or a null handle.
    Handle Coroutine() const noexcept;
    // True when the result can be taken without waiting: a value, or a finished coroutine.
    bool IsReady() const noexcept;
    // The result: the finished coroutine's result, or the value held.  Raises the exception
    // that left the coroutine's body, if one did; std::bad_variant_access for an empty task.
    // Assumes IsReady() for a coroutine task.
    HRESULT& Result();

private:
    void DestroyHeld() noexcept;

    using Storage = std::variant<HRESULT, Handle, std::monostate>;
    Storage storage_;
};

// Awaiting a task from inside a stage: `co_await task`, or `co_await SubStage(...)` (the
// temporary task lives until the end of the full expression, across any suspension).
struct TaskAwaiter {
    CoroutineTask* task = nullptr;

    // True when there is no task, it holds no coroutine or a null handle, or the coroutine is done.
    bool await_ready() const noexcept;
    // Makes `awaiting` the continuation of an unfinished coroutine (true: stay suspended);
    // false when there is nothing to wait for.
    bool await_suspend(std::coroutine_handle<> awaiting) const noexcept;
    // The result (CoroutineTask::Result); bad-variant-access for an empty task.
    HRESULT& await_resume() const;
};

inline TaskAwaiter operator co_await(CoroutineTask& task) noexcept
{
    return TaskAwaiter{&task};
}
inline TaskAwaiter operator co_await(CoroutineTask&& task) noexcept
{
    return TaskAwaiter{&task};
}
