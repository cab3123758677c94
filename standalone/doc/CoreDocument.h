// The stand-in core library at document level: the seam that the rest of the stand-in host
// (content model, renderer, fonts, colour) uses to reach a document's qpdf objects, its
// resource registry and its pages.  Plug-in code never includes this header.
//
// Ownership: the document object owns its DocState.  Every object made from a document (pages,
// annotations, forms, images, file info ...) holds a reference to the document object, so the
// state outlives all of them; the state's identity caches point back without references and
// are emptied by the objects' last Release.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "host/IQZK.h"
#include "host/IQZK_Content.h"
#include "host/IQZS.h"
#include "standalone/common/DocRWLock.h"
#include "standalone/content/ContentDocument.h"

namespace qzk
{

using qzhost::DocRWLock;

// Everything one open document is: the QPDF, its object-level document, the lock, the file
// identity, the content model's part (with the one resource registry) and identity caches.
class DocState
{
public:
    // owner: the document object that owns this state.
    DocState(IQZK_Document* owner, std::shared_ptr<QPDF> pdf, std::string openedPath,
             std::string password);
    ~DocState();
    DocState(const DocState&) = delete;
    DocState& operator=(const DocState&) = delete;

    QPDF& Pdf() const { return *pdf_; }
    const std::shared_ptr<QPDF>& SharedPdf() const { return pdf_; }
    IQZS_Document* Cos() const { return cos_.get(); }
    IQZK_Document* Owner() const { return owner_; }
    DocRWLock& Lock() { return *lock_; }
    const std::shared_ptr<DocRWLock>& SharedLock() const { return lock_; }
    // The content model's part of the document: the resource registry (every kind, one
    // identifier space), colour spaces, fonts, contents.
    ContentDocument& Content() const { return *content_; }
    const std::shared_ptr<ContentDocument>& SharedContent() const { return content_; }

    // The object wrapper of h in this document's object-level document (null handle: null).
    ComPtr<IQZS_Object> Wrap(QPDFObjectHandle h) const;

    // Throws HostError(E_UNEXPECTED) once the document is closed.
    void CheckOpen() const;
    bool Closed() const noexcept { return closed_.load(); }
    // Closes: releases the input file.  The document's objects fail with E_UNEXPECTED
    // afterwards.  Idempotent.
    void Close() noexcept;

    // ---- file identity
    const std::string& OpenedPath() const { return openedPath_; } // absolute, UTF-8
    std::u16string Path() const;
    std::u16string Title() const;
    void SetPath(std::u16string path);
    void SetTitle(std::u16string title);
    const std::string& Password() const { return password_; }

    // ---- header version (major << 16 | minor) the next save writes
    long Version() const;
    void SetVersion(long version);

    bool Modified() const noexcept { return modified_.load(); }
    void SetModified(bool m) noexcept { modified_ = m; }

    // ---- host objects with identity (one live object per page, form or image)
    ComPtr<IQZK_Page> PageFor(QPDFObjectHandle page);
    // The form or image for registry identifier id; null when id names none.
    ComPtr<IQZK_FormXObject> FormFor(LONG id);
    ComPtr<IQZK_Image> ImageFor(LONG id);
    // The identity caches' lock and removal; for the cached objects' Release only.
    std::mutex& CacheMutex() { return cacheMutex_; }
    void ForgetLocked(const std::string& key, IUnknown* object) noexcept;

private:
    IQZK_Document* owner_;
    std::shared_ptr<QPDF> pdf_;
    ComPtr<IQZS_Document> cos_;
    std::shared_ptr<DocRWLock> lock_;
    std::shared_ptr<ContentDocument> content_;
    const std::string openedPath_;
    std::string password_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> modified_{false};

    mutable std::mutex m_;
    std::u16string path_, title_;
    long version_ = 0;

    std::mutex cacheMutex_;
    std::map<std::string, IUnknown*> cache_; // "p<obj> <gen>" pages, "f<id>", "i<id>"
};

// Private interface of this host's core objects (documents, pages, forms, images): how the
// stand-in recognises its own objects behind a host interface pointer.
struct IQZK_StandInObject : IUnknown {
    virtual DocState* State() = 0;
    // The PDF object the host object stands for (page dictionary, form or image stream,
    // annotation dictionary); the catalog for a document.
    virtual QPDFObjectHandle Handle() = 0;
};

} // namespace qzk

QZ_DECLARE_IID(qzk::IQZK_StandInObject, "182672CE-9F44-4B85-8AF9-8B276CB1F28C");

namespace qzk
{

// The state behind a document, page, annotation, form or image of this host (valid while the
// object is held); throws HostError(E_INVALIDARG) for null or a foreign object.
DocState* StateOf(IUnknown* object);
// The PDF object behind a page, annotation, form or image of this host (as StateOf).
QPDFObjectHandle HandleOf(IUnknown* object);

// Makes the document object over an opened QPDF.  password: the one that opened it ("" for
// none or an empty user password).
ComPtr<IQZK_Document> MakeDocument(std::shared_ptr<QPDF> pdf, const std::string& openedPath,
                                   const std::string& password);

} // namespace qzk
