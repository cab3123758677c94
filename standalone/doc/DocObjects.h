// Classes of the core library's document level, shared by the files of standalone/doc/ only.
#pragma once

#include <atomic>
#include <string>

#include "platform/coclass.h"
#include "standalone/common/Boundary.h"
#include "standalone/cos/Cos.h"
#include "standalone/doc/CoreDocument.h"

namespace qzk
{

using qzhost::HostCall;
using qzhost::HostError;

// Stores obj (with its reference) into *out; E_POINTER for a missing out pointer.  A null
// object gives S_FALSE, the "none" answer.
template <class I> HRESULT ReturnObject(ComPtr<I> obj, I** out)
{
    if (!out) return E_POINTER;
    *out = obj.Detach();
    return *out ? S_OK : S_FALSE;
}

// Base of the objects made from a document: holds the document object (so the state lives as
// long as they do) and answers IQZK_StandInObject.  When cacheKey is not empty, the object is
// in the state's identity cache and leaves it in its last Release, under the cache lock, so a
// lookup never revives an object on its way out.
template <class Derived, class First, class... Rest>
class DocChild : public First, public Rest..., public IQZK_StandInObject
{
public:
    DocChild(DocState* state, QPDFObjectHandle h, std::string cacheKey = {})
        : doc_(state->Owner()), state_(state), h_(std::move(h)), key_(std::move(cacheKey))
    {
    }
    virtual ~DocChild() = default;

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        void* p = nullptr;
        if (riid == qz::iid_of<IUnknown>())
            p = static_cast<First*>(this);
        else if (riid == qz::iid_of<IQZK_StandInObject>())
            p = static_cast<IQZK_StandInObject*>(this);
        else
            p = Find<First, Rest...>(riid);
        if (!p) return E_NOINTERFACE;
        AddRef();
        *ppv = p;
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(++count_); }
    ULONG Release() override
    {
        long n;
        if (key_.empty()) {
            n = --count_;
        } else {
            std::lock_guard lock(state_->CacheMutex());
            n = --count_;
            if (n == 0) state_->ForgetLocked(key_, static_cast<First*>(this));
        }
        if (n == 0) delete this;
        return ULONG(n);
    }

    DocState* State() override { return state_; }
    QPDFObjectHandle Handle() override { return h_; }

protected:
    // The answer of GetObject and GetDictionary: the object's own handle, wrapped, into *out.
    HRESULT ReturnOwnObject(IQZS_Object** out)
    {
        return HostCall([&] {
            state_->CheckOpen();
            return ReturnObject(state_->Wrap(h_), out);
        });
    }
    // The atom of the name under key in the object's dictionary into *atom; 0 when the object
    // is no dictionary or key holds no name.
    HRESULT ReturnNameAtom(const char* key, ATOM32* atom)
    {
        return HostCall([&] {
            if (!atom) return E_POINTER;
            state_->CheckOpen();
            *atom = 0;
            QPDFObjectHandle v = h_.isDictionary() ? h_.getKey(key) : QPDFObjectHandle();
            if (v.isName()) *atom = qzs::Atom(v.getName().substr(1));
            return S_OK;
        });
    }

    ComPtr<IQZK_Document> doc_;
    DocState* state_;
    QPDFObjectHandle h_;

private:
    template <class I, class... More> void* Find(REFIID riid)
    {
        if (riid == qz::iid_of<I>()) return static_cast<I*>(this);
        if constexpr (sizeof...(More) > 0)
            return Find<More...>(riid);
        else
            return nullptr;
    }
    std::string key_;
    std::atomic<long> count_{0};
};

// Makers used across the files of this folder.
ComPtr<IQZK_Page> NewPage(DocState* state, QPDFObjectHandle page, const std::string& key);
ComPtr<IQZK_Annotation> NewAnnotation(DocState* state, QPDFObjectHandle annot);
ComPtr<IQZK_Pages> NewPages(DocState* state);
ComPtr<IQZK_FormXObject> NewForm(DocState* state, QPDFObjectHandle stream, LONG id,
                                 const std::string& key);
ComPtr<IQZK_Image> NewImage(DocState* state, QPDFObjectHandle stream, LONG id,
                            const std::string& key);
// Throws HostError(E_INVALIDARG) when stream is not an image XObject this host can describe.
void CheckImageStream(QPDFObjectHandle stream);

// The document information dictionary and the XMP packet (standalone/doc/Metadata.cpp).
// NewMetadata: null when the catalog has no /Metadata stream and create is false; with create,
// a stream holding an empty packet is made first.
ComPtr<IQZK_DocInfo> NewDocInfo(DocState* state);
ComPtr<IQZK_Metadata> NewMetadata(DocState* state, bool create);

// The qpdf handle under an IQZS_Object of doc (null: an uninitialized handle).
QPDFObjectHandle Unwrapped(IQZS_Object* object);

// Security data: the password that opened a document, for opening its copies.  Only this host
// reads it; the text is wiped when the object goes.
ComPtr<IUnknown> NewSecurityData(const std::string& password);
// The password held by security data of this host; false for null or a foreign object.
bool PasswordOf(IUnknown* data, std::string* password);

} // namespace qzk
