// The object-level document over one QPDF, and the seam functions of Cos.h.
#include "standalone/cos/CosInternal.h"

#include <qpdf/QPDFXRefEntry.hh>
#include <qpdf/QUtil.hh>

namespace qzs
{
namespace
{

// What the file was like when it was opened, as QZS_SaveFlags bits.
int ComputeSaveFlags(QPDF& pdf)
{
    int flags = 0;
    // Asked first, so the answer covers the warnings from opening the file and not those that the
    // checks below may raise.
    if (pdf.anyWarnings()) flags |= QZS_SAVE_REPAIRED;
    try {
        if (pdf.isLinearized()) flags |= QZS_SAVE_LINEARIZED;
    } catch (const std::exception&) {
        flags |= QZS_SAVE_REPAIRED; // damaged linearization data
    }
    if (pdf.isEncrypted()) flags |= QZS_SAVE_ENCRYPTED;
    QPDFObjectHandle trailer = pdf.getTrailer();
    if (trailer.isDictionary()) {
        // Two forms count as a compressed cross-reference: a classic trailer that points to an
        // extra stream through /XRefStm, and a trailer that is itself the dictionary of a
        // cross-reference stream.
        if (trailer.hasKey("/XRefStm") ||
            (trailer.getKey("/Type").isName() && trailer.getKey("/Type").getName() == "/XRef"))
            flags |= QZS_SAVE_COMPRESSED_XREF;
        // A linearized file has two sections by construction; only other files count as updated.
        if (trailer.hasKey("/Prev") && !(flags & QZS_SAVE_LINEARIZED))
            flags |= QZS_SAVE_INCREMENTAL;
    }
    try {
        // The trailer shows only one section's form, so the table is searched too. An entry of
        // type 2 is an object kept inside an object stream, and one such entry settles the
        // question.
        for (auto& [og, entry] : pdf.getXRefTable())
            if (entry.getType() == 2) {
                flags |= QZS_SAVE_COMPRESSED_XREF;
                break;
            }
    } catch (const std::exception&) {
        // A QPDF made in memory without a table has nothing compressed.
    }
    return flags;
}

// Object and cross-reference streams are the file's structure, not document objects: the
// writer rebuilds them, so enumeration leaves them out.
bool IsStructureStream(QPDFObjectHandle h)
{
    // getDict needs a stream, hence the early return. A stream without /Type yields a null object
    // here, which is not a name, so it counts as a document object.
    if (!h.isStream()) return false;
    QPDFObjectHandle type = h.getDict().getKey("/Type");
    return type.isName() && (type.getName() == "/ObjStm" || type.getName() == "/XRef");
}

QPDFObjectHandle MakeFileIdString()
{
    // The identifier is 16 raw random bytes, not hexadecimal text, so it may contain zero bytes.
    // The explicit length keeps them in the string.
    unsigned char bytes[16];
    QUtil::initializeWithRandomBytes(bytes, sizeof bytes);
    return QPDFObjectHandle::newString(std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
}

} // namespace

CosDocument::CosDocument(std::shared_ptr<QPDF> pdf) : pdf_(std::move(pdf))
{
    RegisterStreamFilters();
    // Taken once at construction, so the flags describe the file as opened and not the edits made
    // through this document.
    saveFlags_ = ComputeSaveFlags(*pdf_);
}

CosDocument::~CosDocument() = default;

std::shared_ptr<qzhost::DocRWLock> LockOf(IQZS_Document* doc)
{
    return AsCosDocument(doc)->RWLock();
}

CosDocument* AsCosDocument(IQZS_Document* doc)
{
    // The cast also gives null for a null doc, so null and foreign documents end in the same
    // error.
    auto* d = dynamic_cast<CosDocument*>(doc);
    if (!d) throw HostError(E_INVALIDARG, "the document does not belong to this structure library");
    return d;
}

// Gives the one live wrapper of h, or makes it. An uninitialized handle gives a null pointer. The
// lock is held from lookup to insertion, so two threads asking for the same object cannot each
// make a wrapper.
ComPtr<IQZS_Object> CosDocument::WrapHandle(QPDFObjectHandle h)
{
    if (!h.isInitialized()) return nullptr;
    std::lock_guard lock(cacheMutex_);
    if (h.isIndirect()) {
        // Object numbers are unique only within one QPDF: 5 0 of another file would otherwise find
        // the wrapper of this file's 5 0.
        if (h.getOwningQPDF() != pdf_.get())
            throw HostError(E_INVALIDARG, "the object belongs to another document");
        auto [it, inserted] = indirect_.try_emplace(h.getObjGen(), nullptr);
        // The map holds plain pointers without a reference of its own, so an entry may point to a
        // wrapper whose last reference is just gone. TryAddRef then fails, and the entry is
        // overwritten below with a new wrapper.
        if (!inserted && it->second->TryAddRef()) return ComPtr<IQZS_Object>::Attach(it->second);
        auto* o = new CosObject(this, h);
        // This one reference passes to the caller through Attach; the map takes none, or the
        // wrapper would never be released.
        o->AddRef();
        it->second = o;
        return ComPtr<IQZS_Object>::Attach(o);
    }
    // A direct object has no number, so its identity is the underlying qpdf object. Two equal
    // arrays in different places therefore get two wrappers.
    auto [it, inserted] = direct_.try_emplace(h.getObjectPtr(), nullptr);
    if (!inserted && it->second->TryAddRef()) return ComPtr<IQZS_Object>::Attach(it->second);
    auto* o = new CosObject(this, h);
    o->AddRef();
    it->second = o;
    return ComPtr<IQZS_Object>::Attach(o);
}

void CosDocument::Forget(CosObject* object) noexcept
{
    std::lock_guard lock(cacheMutex_);
    QPDFObjectHandle h = object->Handle();
    if (h.isIndirect()) {
        auto it = indirect_.find(h.getObjGen());
        // WrapHandle may already have put a successor under the same key while this wrapper was
        // going away. Erasing without comparing pointers would drop the live successor, and the
        // next call would make a second wrapper for the same object.
        if (it != indirect_.end() && it->second == object) indirect_.erase(it);
    } else {
        auto it = direct_.find(h.getObjectPtr());
        if (it != direct_.end() && it->second == object) direct_.erase(it);
    }
}

HRESULT CosDocument::GetRoot(IQZS_Object** root)
{
    return HostCall([&]() -> HRESULT {
        Require(root);
        *root = nullptr;
        QPDFObjectHandle r = pdf_->getTrailer().getKey("/Root");
        if (!r.isDictionary()) return S_FALSE;
        Hand(WrapHandle(r), root);
        return S_OK;
    });
}

HRESULT CosDocument::GetTrailer(IQZS_Object** trailer)
{
    return HostCall([&] {
        Require(trailer);
        *trailer = nullptr;
        Hand(WrapHandle(pdf_->getTrailer()), trailer);
    });
}

HRESULT CosDocument::GetInfoDict(int create, IQZS_Object** info)
{
    return HostCall([&]() -> HRESULT {
        Require(info);
        *info = nullptr;
        QPDFObjectHandle trailer = pdf_->getTrailer();
        QPDFObjectHandle i = trailer.getKey("/Info");
        // A missing /Info and one of the wrong type are treated alike: S_FALSE without create,
        // otherwise a new dictionary takes its place. It is made indirect, as PDF requires of
        // /Info, and only this path marks the document changed.
        if (!i.isDictionary()) {
            if (create == 0) return S_FALSE;
            i = pdf_->makeIndirectObject(QPDFObjectHandle::newDictionary());
            trailer.replaceKey("/Info", i);
            NoteChanged();
        }
        Hand(WrapHandle(i), info);
        return S_OK;
    });
}

// The cursor is the lowest object number still to be looked at, and zero or less starts at 1. With
// objects 1, 4 and 7, a cursor of 0 gives object 1 and becomes 2, then 4 and 5, then 7 and 8; the
// next call returns S_FALSE and leaves 8. An object 8 added later is found from there.
HRESULT CosDocument::GetNextObject(int* cursor, IQZS_Object** object)
{
    return HostCall([&]() -> HRESULT {
        Require(cursor);
        Require(object);
        *object = nullptr;
        // The list is shared by all enumerations of this document, while the position belongs to
        // the caller, so several enumerations can interleave.
        std::lock_guard lock(enumMutex_);
        // New objects raise the highest object number; only then is the list rebuilt.
        std::size_t count = pdf_->getObjectCount();
        if (count != objectsCount_) {
            objects_.clear();
            for (auto& h : pdf_->getAllObjects())
                objects_.push_back(h.getObjGen());
            // The binary search below needs this order, and so does the end position, which takes
            // the last entry as the highest number.
            std::sort(objects_.begin(), objects_.end());
            objectsCount_ = count;
        }
        int from = std::max(*cursor, 1);
        // Generation 0 sorts first among the generations of a number, so the search cannot step
        // past an object numbered from.
        auto it = std::lower_bound(objects_.begin(), objects_.end(), QPDFObjGen(from, 0));
        for (; it != objects_.end(); ++it) {
            QPDFObjectHandle h = pdf_->getObjectByObjGen(*it);
            // The list holds only identifiers and may be older than the objects, so one that has
            // since become null is passed over here.
            if (h.isNull() || IsStructureStream(h)) continue;
            *cursor = it->getObj() + 1;
            Hand(WrapHandle(h), object);
            return S_OK;
        }
        *cursor = objects_.empty() ? from : std::max(from, objects_.back().getObj() + 1);
        return S_FALSE;
    });
}

HRESULT CosDocument::GetFileId(IQZS_Object** first, IQZS_Object** second)
{
    return HostCall([&]() -> HRESULT {
        Require(first);
        Require(second);
        *first = *second = nullptr;
        QPDFObjectHandle id = pdf_->getTrailer().getKey("/ID");
        if (!id.isArray()) return S_FALSE;
        // S_OK means exactly two strings. An array with one string still hands out first, leaves
        // second null and returns S_FALSE, since qpdf answers an index past the end with a null
        // object.
        bool complete = id.getArrayNItems() == 2;
        QPDFObjectHandle a = id.getArrayItem(0), b = id.getArrayItem(1);
        if (a.isString())
            Hand(WrapHandle(a), first);
        else
            complete = false;
        if (b.isString())
            Hand(WrapHandle(b), second);
        else
            complete = false;
        return complete ? S_OK : S_FALSE;
    });
}

HRESULT CosDocument::GenerateFileId(int flag)
{
    return HostCall([&] {
        QPDFObjectHandle trailer = pdf_->getTrailer();
        QPDFObjectHandle first;
        // A nonzero flag keeps the first string, which identifies the document across saves, and
        // renews only the second. Without a usable first string the result is the same as for
        // zero.
        if (flag != 0) {
            QPDFObjectHandle id = trailer.getKey("/ID");
            if (id.isArray() && id.getArrayNItems() >= 1 && id.getArrayItem(0).isString() &&
                !id.getArrayItem(0).getStringValue().empty())
                first = id.getArrayItem(0);
        }
        QPDFObjectHandle second = MakeFileIdString();
        // A brand new identifier has two equal strings, as for a file written the first time.
        if (!first.isInitialized()) first = second.shallowCopy();
        auto id = QPDFObjectHandle::newArray();
        // A copy gives the new array a string object of its own. Wrappers of direct objects go by
        // that object, so sharing it with the old array would make the two entries one.
        id.appendItem(first.shallowCopy());
        id.appendItem(second);
        trailer.replaceKey("/ID", id);
        NoteChanged();
    });
}

HRESULT CosDocument::GetSaveFlags(int* flags)
{
    return HostCall([&] {
        Require(flags);
        *flags = saveFlags_;
    });
}

HRESULT CosDocument::Lock(int wait)
{
    return HostCall([&]() -> HRESULT {
        HRESULT hr = rw_->LockWrite(wait);
        if (FAILED(hr)) throw HostError(hr, "the document is being read by other threads");
        return hr;
    });
}

HRESULT CosDocument::Unlock()
{
    return HostCall([&] {
        if (FAILED(rw_->UnlockWrite()))
            throw HostError(E_UNEXPECTED, "the document is not locked by this thread");
    });
}

// ----------------------------------------------------------------------------- seam
ComPtr<IQZS_Document> MakeDocument(std::shared_ptr<QPDF> pdf)
{
    // Checked before construction because the constructor dereferences the pointer to compute the
    // save flags.
    if (!pdf) throw HostError(E_POINTER, "no QPDF to make a document of");
    return MakeCom<CosDocument, IQZS_Document>(std::move(pdf));
}

std::shared_ptr<QPDF> QpdfOf(IQZS_Document* doc)
{
    return AsCosDocument(doc)->SharedPdf();
}

void SetExternalFileFolder(IQZS_Document* doc, std::string folder)
{
    AsCosDocument(doc)->SetExternalFileFolder(std::move(folder));
}

std::optional<std::string> CosDocument::ExternalFileFolder() const
{
    std::lock_guard lock(folderMutex_);
    // The copy is made under the lock, so a concurrent SetExternalFileFolder cannot change the
    // string while the caller reads it.
    return externalFolder_;
}

void CosDocument::SetExternalFileFolder(std::string folder)
{
    std::lock_guard lock(folderMutex_);
    externalFolder_ = std::move(folder);
}

ComPtr<IQZS_Object> Wrap(IQZS_Document* doc, QPDFObjectHandle h)
{
    return AsCosDocument(doc)->WrapHandle(std::move(h));
}

QPDFObjectHandle Unwrap(IQZS_Object* object)
{
    return AsCosObject(object)->Handle();
}

} // namespace qzs
