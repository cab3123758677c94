// The thin layer every dialog of the module is built on: the module's object behind a host
// window (IUIX_ObjImpl), which the host's UI framework calls for every event.
//  - cCoClassDispatchT: reference count and interface query over IUIX_ObjImpl and IDispatch
//    (further bases listed in Extra share the count but are not in the interface map);
//  - uiCoObjImplT: the attached window and its dialog content, both uncounted (the window owns
//    this object while it lives, and detaches before it goes);
//  - uiStdObjImplT: the event dispatcher, which routes attach, detach and create and then
//    hands every event to the dialog's OnDefaultEvent;
//  - uiListCallbacksOverride: stands between an item list and its callbacks, forwarding every
//    callback the derived class does not replace.
#pragma once

#include <atomic>

#include "host/IQZW.h"
#include "host/IUIX.h"
#include "platform/coclass.h"

template <class Derived, class... Extra>
class cCoClassDispatchT : public IUIX_ObjImpl, public IDispatch, public Extra...
{
public:
    cCoClassDispatchT() noexcept = default;
    cCoClassDispatchT(const cCoClassDispatchT&) = delete;
    cCoClassDispatchT& operator=(const cCoClassDispatchT&) = delete;
    virtual ~cCoClassDispatchT() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == qz::iid_of<IUnknown>() || riid == qz::iid_of<IUIX_ObjImpl>())
            *ppv = static_cast<IUIX_ObjImpl*>(this);
        else if (riid == qz::iid_of<IDispatch>())
            *ppv = static_cast<IDispatch*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(++count_); }
    ULONG Release() override
    {
        long n = --count_;
        if (n == 0) delete this;
        return ULONG(n);
    }

    // The module offers no automation; the host never calls these.
    HRESULT GetTypeInfoCount(UINT* count) override
    {
        if (count) *count = 0;
        return E_NOTIMPL;
    }
    HRESULT GetTypeInfo(UINT, DWORD, void** typeInfo) override
    {
        if (typeInfo) *typeInfo = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(REFIID, LPCOLESTR*, UINT, DWORD, LONG*) override { return E_NOTIMPL; }
    HRESULT Invoke(LONG, REFIID, DWORD, std::uint16_t, void*, VARIANT*, void*, UINT*) override
    {
        return E_NOTIMPL;
    }

    IUIX_ObjImpl* Impl() noexcept { return this; }

private:
    std::atomic<long> count_{0};
};

template <class Derived, class... Extra>
class uiCoObjImplT : public cCoClassDispatchT<Derived, Extra...>
{
public:
    // The attached window with a reference for the caller; S_FALSE and null when detached.
    HRESULT GetObject(IUIX_Obj** object) override
    {
        if (!object) return E_POINTER;
        *object = host_;
        if (!host_) return S_FALSE;
        host_->AddRef();
        return S_OK;
    }
    IUIX_Obj* GetHostObject() const noexcept { return host_; }
    IUIX_Dialog* Dialog() const noexcept { return dialog_; }

protected:
    // With a window: keeps it and clears the not-yet-attached bit.  With none: forgets the
    // window and its content.
    virtual void Attach(IUIX_Obj* object)
    {
        if (object) {
            host_ = object;
            flags_ &= ~1u;
        } else if (host_) {
            host_ = nullptr;
            dialog_ = nullptr;
        }
    }
    // Takes the window's dialog content (uncounted: it lives as long as the window), then
    // lets the dialog fill its controls.
    virtual void OnCreate()
    {
        if (!host_) return;
        IUIX_Dialog* dialog = nullptr;
        CheckHr(host_->GetInterface(qz::iid_of<IUIX_Dialog>(), reinterpret_cast<void**>(&dialog)));
        if (dialog) dialog->Release(); // the window keeps it alive
        dialog_ = dialog;
        OnInitDialog();
    }
    virtual void OnInitDialog() {}

    IUIX_Obj* host_ = nullptr;
    IUIX_Dialog* dialog_ = nullptr;
    unsigned flags_ = 1u; // bit 0: not attached yet
};

template <class Derived, class... Extra>
class uiStdObjImplT : public uiCoObjImplT<Derived, Extra...>
{
public:
    // Routes attach (6456), detach (6458) and create (6490), then hands the event to
    // OnDefaultEvent, whose result is the result.  No exception leaves: a failing host call
    // inside a handler ends the modal loop (with 2, the cancel value) and gives its HRESULT.
    HRESULT OnEvent(IUIX_Obj* host, IUIX_Event* event) override
    {
        try {
            UIX_EventRecord* record = nullptr;
            if (!event || FAILED(event->GetRecord(&record)) || !record) return 0;
            switch (record->code) {
            case UIX_EVENT_ATTACH:
                this->Attach(host);
                break;
            case UIX_EVENT_DETACH:
                this->Attach(nullptr);
                break;
            case UIX_EVENT_CREATE:
                this->OnCreate();
                break;
            default:
                break;
            }
            return OnDefaultEvent(host, record, event);
        } catch (const _com_error& e) {
            failure_ = e.Error();
        } catch (...) {
            failure_ = E_FAIL;
        }
        if (this->host_) this->host_->EndModal(2);
        return failure_;
    }

    // The first failure an event handler met (S_OK when none).
    HRESULT Failure() const noexcept { return failure_; }

protected:
    virtual HRESULT OnDefaultEvent(IUIX_Obj*, UIX_EventRecord*, IUIX_Event*) { return 0; }

    // The id of a command's control: the notification's, or its source's when that is 0.
    static ATOM32 CommandItem(const UIX_EventRecord* record)
    {
        if (!record || !record->notification) return 0;
        ATOM32 id = record->notification->itemId;
        if (id == 0 && record->notification->source)
            CheckHr(record->notification->source->GetId(&id));
        return id;
    }

private:
    HRESULT failure_ = S_OK;
};

// Put between a list and its callbacks.  Its IUnknown is the whole object's (Derived's); the
// derived dialog replaces GetItemText.
class uiListCallbacksOverride : public IUIX_ListCallbacks
{
public:
    virtual ~uiListCallbacksOverride() { Uninstall(); }

    // Installs this object as list's callbacks, keeping the former ones to forward to; taken
    // off a list it sat on before, which gets its former callbacks back.
    void Install(IUIX_ItemList* list)
    {
        if (!list) return;
        ComPtr<IUIX_ListCallbacks> current;
        CheckHr(list->GetCallbacks(current.put()));
        if (current.get() == static_cast<IUIX_ListCallbacks*>(this)) return;
        Uninstall();
        former_ = current;
        list_ = ComPtr<IUIX_ItemList>(list);
        CheckHr(list->SetCallbacks(this));
    }

    HRESULT GetItemText(IUIX_ItemList* list, UIX_ListPos pos, const char16_t** text,
                        LONG* length) override
    {
        if (!former_) return E_NOTIMPL;
        return former_->GetItemText(list, pos, text, length);
    }
    HRESULT GetItemIcon(IUIX_ItemList* list, UIX_ListPos pos, IUIX_Icon** icon) override
    {
        if (!former_) return E_NOTIMPL;
        return former_->GetItemIcon(list, pos, icon);
    }

protected:
    // Gives the list its former callbacks back when it still has this object.  The list holds
    // this object while installed, so a dialog must call this before its last reference goes
    // (the dialogs do when their window detaches).
    void Uninstall() noexcept
    {
        if (!list_) return;
        ComPtr<IUIX_ListCallbacks> current;
        if (SUCCEEDED(list_->GetCallbacks(current.put())) &&
            current.get() == static_cast<IUIX_ListCallbacks*>(this))
            list_->SetCallbacks(former_.get());
        list_.reset();
        former_.reset();
    }

    ComPtr<IUIX_ListCallbacks> former_;
    ComPtr<IUIX_ItemList> list_;
};
