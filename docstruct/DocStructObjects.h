// Small object-layer helpers that the document-structure converters share: the catalog of a
// document and object identity.  Objects are read through CosObj, which this header brings in.
//
// Identity: the structure library answers the same IUnknown for the same PDF object while a
// reference to it is alive, so sets keyed by identity hold a reference to every member.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/CosObj.h"
#include "host/IQZK.h"
#include "host/IQZS.h"
#include "platform/com.h"

namespace docstruct
{

// The object-level document of doc; raises E_POINTER when there is none.
inline ComPtr<IQZS_Document> GetCos(IQZK_Document* doc)
{
    ComPtr<IQZS_Document> cos;
    if (!doc) _com_issue_error(E_POINTER);
    CheckHr(doc->GetCosDocument(cos.put()));
    if (!cos) _com_issue_error(E_POINTER);
    return cos;
}

// The catalog of doc; raises E_POINTER when there is none.
inline ComPtr<IQZS_Object> GetCatalog(IQZS_Document* cos)
{
    ComPtr<IQZS_Object> root;
    if (!cos) _com_issue_error(E_POINTER);
    CheckHr(cos->GetRoot(root.put()));
    if (!root) _com_issue_error(E_POINTER);
    return root;
}

// The canonical IUnknown of an object (null for none); no reference added.
inline IUnknown* Identity(IUnknown* object)
{
    if (!object) return nullptr;
    ComPtr<IUnknown> unknown;
    object->QueryInterface(qz::iid_of<IUnknown>(), unknown.put_void());
    return unknown.get(); // the object holds its own reference, so the pointer stays valid
}

// True when a and b are the same object: the same pointer, or the same IUnknown identity.
inline bool SameObject(IUnknown* a, IUnknown* b)
{
    if (a == b) return true;
    if (!a || !b) return false;
    return Identity(a) == Identity(b);
}

// A set of objects keyed by identity; each member is held by a reference so that its identity
// stays valid while it is in the set.
class IdentitySet
{
public:
    // True when object was added now; false when it was already there (or is none).
    bool Insert(IUnknown* object)
    {
        IUnknown* id = Identity(object);
        if (!id) return false;
        return members_.emplace(id, ComPtr<IUnknown>(id)).second;
    }
    bool Contains(IUnknown* object) const
    {
        IUnknown* id = Identity(object);
        return id && members_.count(id) != 0;
    }
    void Erase(IUnknown* object) { members_.erase(Identity(object)); }
    std::size_t Size() const noexcept { return members_.size(); }
    void Clear() noexcept { members_.clear(); }

private:
    std::map<IUnknown*, ComPtr<IUnknown>> members_;
};

} // namespace docstruct
