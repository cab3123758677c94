// Classes of the structure library over qpdf, shared by the files of standalone/cos/ only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "standalone/cos/Cos.h" // first: it sets up the qpdf headers

#include "host/IAUX.h"
#include "host/IQZK.h"
#include "host/IQZS.h"
#include "platform/coclass.h"
#include "platform/limits.h"
#include "standalone/common/Boundary.h"

namespace qzs
{

using qzhost::HostCall;
using qzhost::HostError;
// The object methods note each edit they make (CosObject::Changed), so they leave the epoch of
// host calls alone: a walk by index keeps its key list from one call to the next.
using qzhost::UntrackedHostCall;

class CosObject;

// ----------------------------------------------------------------------------- document
// One QPDF's objects.  Holds the identity cache: at most one live CosObject per indirect object
// (by object number and generation) and per direct qpdf object (by its address, which stays
// valid because the wrapper holds a handle to it).
class CosDocument : public cCoClassUnknownT<CosDocument, IQZS_Document, IQZK_DocLock>
{
public:
    explicit CosDocument(std::shared_ptr<QPDF> pdf);
    ~CosDocument() override;

    HRESULT GetRoot(IQZS_Object** root) override;
    HRESULT GetTrailer(IQZS_Object** trailer) override;
    HRESULT GetInfoDict(int create, IQZS_Object** info) override;
    HRESULT GetNextObject(int* cursor, IQZS_Object** object) override;
    HRESULT GetFileId(IQZS_Object** first, IQZS_Object** second) override;
    HRESULT GenerateFileId(int flag) override;
    HRESULT GetSaveFlags(int* flags) override;
    HRESULT Lock(int wait) override;
    HRESULT Unlock() override;
    // IQZK_DocLock, over the lock the core document shares (Lock is LockWrite).
    HRESULT LockWrite(LONG wait) override { return rw_->LockWrite(wait); }
    HRESULT LockRead(LONG wait) override { return rw_->LockRead(wait); }
    HRESULT UnlockWrite() override { return rw_->UnlockWrite(); }
    HRESULT UnlockRead() override { return rw_->UnlockRead(); }
    const std::shared_ptr<qzhost::DocRWLock>& RWLock() const { return rw_; }

    QPDF& Pdf() const { return *pdf_; }
    const std::shared_ptr<QPDF>& SharedPdf() const { return pdf_; }

    // The one wrapper of h (a new one when none is alive).  An uninitialized handle gives
    // null.  Throws HostError(E_INVALIDARG) for an indirect object of another QPDF.
    ComPtr<IQZS_Object> WrapHandle(QPDFObjectHandle h);
    // Called by a wrapper whose count reached 0, before it deletes itself.
    void Forget(CosObject* object) noexcept;

    // Called after every edit made through the interfaces: it moves the host-call epoch, by
    // which wrappers know whether their cached key order is still current.
    void NoteChanged() noexcept { qzhost::NoteObjectsEdited(); }

    // The folder external stream files are looked up in (SetExternalFileFolder); nullopt until
    // set, which means the folder of the file the QPDF was read from.
    std::optional<std::string> ExternalFileFolder() const;
    void SetExternalFileFolder(std::string folder);

private:
    std::shared_ptr<QPDF> pdf_;
    int saveFlags_ = 0;

    std::mutex cacheMutex_;
    std::map<QPDFObjGen, CosObject*> indirect_;
    std::unordered_map<const QPDFObject*, CosObject*> direct_;

    mutable std::mutex folderMutex_;
    std::optional<std::string> externalFolder_;

    // Enumeration snapshot: object numbers in ascending order, rebuilt when new objects appear.
    std::mutex enumMutex_;
    std::vector<QPDFObjGen> objects_;
    std::size_t objectsCount_ = std::size_t(-1);

    // The document lock (re-entrant per thread), shared with the core document.
    std::shared_ptr<qzhost::DocRWLock> rw_ = std::make_shared<qzhost::DocRWLock>();
};

CosDocument* AsCosDocument(IQZS_Document* doc); // throws HostError(E_INVALIDARG) when foreign

// ----------------------------------------------------------------------------- object
class CosObject final : public IQZS_Object
{
public:
    // key: the cache key the document filed this wrapper under.
    CosObject(CosDocument* doc, QPDFObjectHandle h);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // Takes a reference only when the object is not already on its way out (count > 0).
    bool TryAddRef() noexcept;

    QPDFObjectHandle Handle() const { return h_; }
    CosDocument* Doc() const { return doc_.get(); }

    // ---- IQZS_Object
    HRESULT GetType(int* type) override;
    HRESULT IsIndirect(VARIANT_BOOL* indirect) override;
    HRESULT GetObjectNumber(int* number) override;
    HRESULT GetDocument(IQZS_Document** doc) override;
    HRESULT GetInteger(std::int32_t* value) override;
    HRESULT GetInteger64(std::int64_t* value) override;
    HRESULT GetReal(double* value) override;
    HRESULT GetAtom(int flags, ATOM32* atom) override;
    HRESULT GetText(BSTR* text) override;
    HRESULT GetNameText(BSTR* text) override;
    HRESULT GetBytes(BYTE* buffer, int size, int* length) override;
    HRESULT GetNameBytes(BYTE* buffer, int size, int* length) override;
    HRESULT Get(ATOM32 key, IQZS_Object** value) override;
    HRESULT GetByName(const char* name, IQZS_Object** value) override;
    HRESULT GetCount(int* count) override;
    HRESULT GetKeyAtom(int index, int flags, ATOM32* key) override;
    HRESULT GetKeyBytes(int index, BYTE* buffer, int size, int* length) override;
    HRESULT GetItem(int index, IQZS_Object** value) override;
    HRESULT GetItemType(int index, int* type) override;
    HRESULT GetItemReal(int index, double def, double* value) override;
    HRESULT GetItemInteger(int index, int def, int flags, int* value) override;
    HRESULT GetNameOf(ATOM32 key, ATOM32 def, int flags, ATOM32* value) override;
    HRESULT GetIntegerOf(ATOM32 key, int def, int* value) override;
    HRESULT GetTextOf(ATOM32 key, LPCOLESTR def, BSTR* value) override;
    HRESULT GetBooleanOf(ATOM32 key, VARIANT_BOOL def, VARIANT_BOOL* value) override;
    HRESULT Compare(IQZS_Object* other, int* result) override;
    HRESULT Set(ATOM32 key, IQZS_Object* value, int flags) override;
    HRESULT SetByName(const char* name, IQZS_Object* value, int flags) override;
    HRESULT SetName(ATOM32 key, ATOM32 value) override;
    HRESULT SetInteger(ATOM32 key, int value) override;
    HRESULT SetReal(ATOM32 key, double value, int precision) override;
    HRESULT SetBoolean(ATOM32 key, VARIANT_BOOL value) override;
    HRESULT SetBooleanByName(const char* name, VARIANT_BOOL value) override;
    HRESULT SetText(ATOM32 key, LPCOLESTR text) override;
    HRESULT SetTextByName(const char* name, LPCOLESTR text) override;
    HRESULT Remove(ATOM32 key) override;
    HRESULT RemoveByName(const char* name) override;
    HRESULT RemoveAll() override;
    HRESULT RemoveItem(IQZS_Object* value) override;
    HRESULT Assign(IQZS_Object* other) override;
    HRESULT InsertItem(int index, IQZS_Object* value, int flags) override;
    HRESULT InsertInteger(int index, int value) override;
    HRESULT InsertReal(int index, double value, int precision) override;
    HRESULT InsertReals(int index, const double* values, int count, int precision) override;
    HRESULT InsertFloats(int index, const float* values, int count, int precision) override;
    HRESULT InsertName(int index, ATOM32 name) override;
    HRESULT InsertText(int index, LPCOLESTR text) override;
    HRESULT InsertBytes(int index, const BYTE* bytes, int count) override;
    HRESULT RemoveItems(int index, int count) override;
    HRESULT SetItem(int index, IQZS_Object* value, int flags) override;
    HRESULT SetItemReal(int index, double value, int precision) override;
    HRESULT ReadData(IMemBlock* block, int decode, int flags) override;
    HRESULT GetDecoder(int mode, int level, IQZS_StreamDecoder** decoder) override;
    HRESULT SetData(IMemBlock* block, IQZS_FilterList* filters, const void* params,
                    int last) override;
    HRESULT SetRawData(IStream* source, IQZS_Object* second, const void* scratch,
                       int chunk) override;
    HRESULT CreateStreamWriter(const QZS_ImageParams* params, int flags,
                               IQZS_StreamWriter** writer) override;
    HRESULT EmbedExternalData(int flags) override;

private:
    ~CosObject() = default;

    // The dictionary this object's dictionary methods act on (a stream's own dictionary);
    // throws HostError(E_INVALIDARG) for other types.
    QPDFObjectHandle Dict() const;
    // The value of key in Dict(); a stream's /Length as written.
    QPDFObjectHandle Entry(const std::string& key) const;
    QPDFObjectHandle Array() const; // throws for non-arrays
    using KeyList = std::shared_ptr<const std::vector<std::string>>;
    // Dictionary keys in index order (sorted, with the slash), as the dictionary holds them now.
    // A snapshot: safe to hold while another thread lists the keys again.
    KeyList Keys();
    // A value handle from another wrapper, checked to belong to this document when indirect.
    QPDFObjectHandle ValueOf(IQZS_Object* value) const;
    void Changed() noexcept { doc_->NoteChanged(); }
    int InsertIndex(int index); // −1 → count; throws for out of range

    ComPtr<CosDocument> doc_;
    mutable QPDFObjectHandle h_; // qpdf's accessors are not const
    std::atomic<long> refs_{0};
    std::mutex keysMutex_;
    KeyList keys_;
    std::uint64_t keysEpoch_ = 0; // the host-call epoch keys_ was listed at
};

CosObject* AsCosObject(IQZS_Object* object); // throws HostError(E_INVALIDARG) when foreign

// ----------------------------------------------------------------------------- filter list
class CosFilterList : public cCoClassUnknownT<CosFilterList, IQZS_FilterList>
{
public:
    struct Entry {
        ATOM32 filter;
        QPDFObjectHandle parms; // uninitialized: none
    };
    HRESULT Add(ATOM32 filter, IQZS_Object* decodeParms) override;
    HRESULT GetCount(int* count) override;
    const std::vector<Entry>& Entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

// ----------------------------------------------------------------------------- helpers
// The stream's data decoded through every filter (decode) or as stored.  Throws HostError:
// E_NOTIMPL for a filter without a decoder (naming it), E_FAIL for damaged data, E_BAD_PDF for
// a malformed /Filter, E_OUTOFMEMORY for data over limit bytes.
std::string ReadStreamData(QPDFObjectHandle stream, bool decode,
                           std::size_t limit = qz::limits::kMaxDecodedStreamBytes);
// Adds the stand-in's own stream filters to qpdf's process-wide table (once).
void RegisterStreamFilters();
// The name's bytes without the slash.
inline std::string NameBytes(QPDFObjectHandle name)
{
    return name.getName().substr(1);
}
// The atom's name with the slash, as dictionaries key their entries; valid for the life of the
// process.  Throws HostError(E_INVALIDARG) for 0 or an unknown atom.
const std::string& AtomKey(ATOM32 atom);
inline const std::string& KeyOf(ATOM32 atom)
{
    return AtomKey(atom);
}
// Checks a name text argument and gives the key with its slash.
std::string KeyOfText(const char* name);
// A real number object; HostError(E_INVALIDARG) for NaN or infinity.
QPDFObjectHandle MakeReal(double value, int precision);
// Text string object for UTF-16 text.
QPDFObjectHandle MakeTextString(LPCOLESTR text);
// A copy of h in which every direct array and dictionary is new (indirect references and
// streams are shared).
QPDFObjectHandle DeepCopyDirect(QPDFObjectHandle h, int depth = 0);
// Whether two handles are the same PDF object.
bool SameObject(QPDFObjectHandle a, QPDFObjectHandle b);
// Structural equality (see IQZS_Object::Compare).
bool EqualObjects(QPDFObjectHandle a, QPDFObjectHandle b, int depth = 0);

template <class T> void Require(T* p)
{
    if (!p) throw HostError(E_POINTER, "a required pointer argument is null");
}
template <class I> void Hand(ComPtr<I> object, I** out)
{
    *out = object.Detach();
}

} // namespace qzs
