// Core PDF library ("QZK" extension), document level: the library, documents and their pages,
// annotations, file and security information, the document lock, optional-content contexts,
// form XObjects and images, render parameters and colour management.  Declarations only; the
// content model (contents, elements, states, fonts, colour spaces ...) is in host/IQZK_Content.h.
//
// Conventions of this family:
//  - every method returns an HRESULT; results come through out pointers; an object out
//    parameter (`I**`) receives one reference for the caller, or null; "none" answers return
//    S_FALSE with a null object;
//  - texts passed in are NUL-terminated UTF-16; texts passed out are new BSTRs the caller frees;
//  - a rectangle is four doubles x0 y0 x1 y1 in the order of a PDF rectangle array
//    (double[4]); a matrix six doubles a b c d e f (double[6]);
//  - PAGE NUMBERS COUNT FROM 0: IQZK_Page::GetNumber of the page that IQZK_Pages::GetItem(i)
//    gives is i.  The content walk (slot 0 of element paths), the renderer and report
//    locations all use this one numbering;
//  - resource identifiers (images, forms, and the kinds of host/IQZK_Content.h) come from one
//    registry per document: stable for the document's life, unique across kinds, 0 = none;
//  - a PDF version is the long major * 65536 + minor (1.4 = 0x10004).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/fwd.h"

struct IQZK_RenderParams;
struct IQZK_DefaultProfiles;
struct IQZK_Function;
struct IQZK_CMap;
struct IQZK_DocInfo;
struct IQZK_Metadata;
struct IQZK_Shading;

// Page box types of IQZK_Page::GetBox.
enum QZK_BoxType : LONG {
    QZK_BOX_MEDIA = 0,
    QZK_BOX_CROP = 1,
    QZK_BOX_BLEED = 2,
    QZK_BOX_TRIM = 3,
    QZK_BOX_ART = 4,
};

// Save flags of IQZK_Document::SaveToFile and SaveToTarget.  Every save is a full rewrite of
// the document into a new file (never an incremental update).
enum QZK_SaveFlags : LONG {
    QZK_SAVE_DEFAULT = 0, // object streams kept where the file had them (versions >= 1.5)
    // A classic cross-reference table and no object or cross-reference streams, whatever the
    // header version: the form PDF/A-1 and PDF/X-1a/-3 readers need.
    QZK_SAVE_CLASSIC_XREF = 4,
};

// Permission kinds and numbers of IQZK_Document::CheckPermission.  Kind 1 asks about the user
// access permissions of the security handler; the number is the bit position (1-based) of the
// permission in the /P word of the encryption dictionary.
inline constexpr LONG QZK_PERMKIND_ACCESS = 1;
enum QZK_Permission : LONG {
    QZK_PERM_PRINT = 3,
    QZK_PERM_MODIFY = 4,
    QZK_PERM_COPY = 5,
    QZK_PERM_ANNOTATE = 6,
    QZK_PERM_FILL_FORMS = 9,
    QZK_PERM_EXTRACT_ACCESSIBILITY = 10,
    QZK_PERM_ASSEMBLE = 11,
    QZK_PERM_PRINT_HIGH = 12,
};

// Form types of IQZK_AcroForm::GetFormType.
enum QZK_FormType : LONG {
    QZK_FORM_NONE = 0,     // no fields
    QZK_FORM_ACRO = 1,     // interactive form fields only
    QZK_FORM_XFA = 2,      // an XFA form (/XFA in the AcroForm dictionary) besides the fields
    QZK_FORM_XFA_ONLY = 3, // an XFA form that /NeedsRendering marks as dynamic
};

// ------------------------------------------------------------------------------ library
struct IQZK_Library : IUnknown {
    // Opens the file named by a file object (one that answers IQZW_FileSource: an export target
    // of IAUX_Library::CreateFileObject or a file-name object of IAFS_FileSystem::NameFromPath).
    // security: null, or the security data of IQZK_Document::GetSecurityData of a document
    // whose password also opens this file.  Failures: E_PASSWORD_REQUIRED ("password
    // required") for an encrypted file whose user password is neither empty nor given,
    // E_BAD_PDF for a file that is not a PDF even after repair (or whose page tree is lost),
    // the file-system error otherwise.  A damaged file that can be repaired opens.  The file is
    // only read.
    virtual HRESULT OpenDocument(IUnknown* file, IUnknown* security, IProgressMon* progress,
                                 LONG flags, IQZK_Document** document) = 0;
    // The same for a path; flags and reserved: 0.
    virtual HRESULT OpenDocumentFromFile(LPCOLESTR path, IUnknown* security, IProgressMon* progress,
                                         LONG flags, LONG reserved, IQZK_Document** document) = 0;
    // A new optional-content context; every group follows the default configuration of the
    // document it is asked about until SetVisible overrides it.
    virtual HRESULT CreateOCContext(IQZK_OCContext** context) = 0;
    virtual HRESULT CreateRenderParams(IQZK_RenderParams** params) = 0;
    // S_FALSE and null when the host has no colour management.
    virtual HRESULT GetColorManagement(IQZK_ColorManagement** management) = 0;
    // The font files of the user's font list (the system's fonts and the user's own) that have
    // a family name beginning with prefix (compared without regard to case; empty: every file),
    // as full paths separated by line feeds, each file once; an empty text when there are none.
    virtual HRESULT ListSystemFonts(LPCOLESTR prefix, BSTR* paths) = 0;
    // The font file that the font list's substitution rules choose for a family (bold, italic:
    // non-zero asks for that style).  S_FALSE and null when the rules know no font for that
    // family, so that only a generic default would answer.
    virtual HRESULT MatchSystemFont(LPCOLESTR family, LONG bold, LONG italic, BSTR* path) = 0;
};
QZ_DECLARE_IID(IQZK_Library, "CB2C2D3C-CF88-4D65-9C39-A5B9FB66E27F");

// ------------------------------------------------------------------------------ document
struct IQZK_Document : IUnknown {
    // ---- document and file
    virtual HRESULT GetCosDocument(IQZS_Document** document) = 0;
    virtual HRESULT GetPages(IQZK_Pages** pages) = 0;
    virtual HRESULT GetFileInfo(IQZK_DocFileInfo** info) = 0;
    // The folder of the file the document was opened from (no trailing slash): the place for
    // temporary files beside it.
    virtual HRESULT GetFilePath(BSTR* folder) = 0;
    // Writes the whole document to path (flags: QZK_SaveFlags).  The file is written beside
    // path under a temporary name and renamed over it when complete: path then holds the new
    // document, or, on failure, what it held before.  The document stays bound to the file it
    // was opened from.
    virtual HRESULT SaveToFile(LPCOLESTR path, IProgressMon* progress, LONG flags) = 0;
    // As SaveToFile into the file a file object names (one answering IQZW_FileSource); no
    // target: into the file the document was opened from.
    virtual HRESULT SaveToTarget(IUnknown* target, IProgressMon* progress, LONG flags) = 0;
    // Ends the document: later calls on it or its objects fail with E_UNEXPECTED.  flags: 0.
    virtual HRESULT Close(LONG flags) = 0;
    // modified −1: marks the document changed; 0: unchanged.
    virtual HRESULT SetModified(VARIANT_BOOL modified) = 0;
    virtual HRESULT GetDocumentProps(IQZK_DocumentProps** props) = 0;
    virtual HRESULT GetDocInfo(IQZK_DocInfo** info) = 0;
    // create −1: make an empty XMP packet when the catalog has none; 0: S_FALSE and null then.
    virtual HRESULT GetMetadata(VARIANT_BOOL create, IQZK_Metadata** metadata) = 0;
    // S_FALSE and null when the catalog has no /AcroForm dictionary.
    virtual HRESULT GetAcroForm(IQZK_AcroForm** form) = 0;

    // ---- security
    // Non-zero when the file is encrypted.  flags: −1.
    virtual HRESULT IsEncrypted(LONG flags, LONG* encrypted) = 0;
    // 1 when the permission (QZK_Permission) is granted, 0 when denied.  Unencrypted files and
    // files opened with the owner password grant everything.  kind: QZK_PERMKIND_ACCESS.
    virtual HRESULT CheckPermission(LONG kind, LONG permission, LONG flags, LONG* granted) = 0;
    // The security handler of an encrypted file (S_FALSE and null for an unencrypted one).
    // flags −1: the handler in use; 0: the same.
    virtual HRESULT GetSecurityHandler(LONG flags, IQZK_SecurityHandler** handler) = 0;
    // The data that opened the file (its password), for IQZK_Library::OpenDocument of a copy.
    // Only the host reads it.  S_FALSE and null for an unencrypted file.
    virtual HRESULT GetSecurityData(LONG flags, IUnknown** data) = 0;
    // Prepares the security handler for use; nothing to do for files opened by this host.
    virtual HRESULT PrepareSecurity() = 0;
    // Asks for the rights of the handler with the given passwords (empty: the user password
    // the file was opened with).  S_OK when the document is open with them.
    virtual HRESULT Authorize(LONG flags, LONG reserved1, LONG reserved2, LPCOLESTR userPassword,
                              LPCOLESTR ownerPassword) = 0;

    // ---- resources by identifier, and new ones from PDF objects
    virtual HRESULT GetFont(LONG id, IQZK_Font** font) = 0;
    virtual HRESULT GetFontByObject(IQZS_Object* dict, IQZK_Font** font) = 0;
    // The identifier of the resource made from this PDF object (registering it when new).
    virtual HRESULT GetResourceId(IQZS_Object* object, LONG* id) = 0;
    // Drops the registry's hold on a resource; its identifier stays reserved.
    virtual HRESULT ReleaseResource(LONG id) = 0;
    virtual HRESULT GetImage(LONG id, IQZK_Image** image) = 0;
    // An image over an image XObject stream of this document (E_INVALIDARG for a stream that
    // is not one: missing /Width, /Height or, for a non-mask, /ColorSpace of a non-JPX image).
    virtual HRESULT CreateImage(IQZS_Object* stream, IQZK_Image** image) = 0;
    virtual HRESULT GetForm(LONG id, IQZK_FormXObject** form) = 0;
    // A form over a stream of this document (its /BBox, /Matrix, /Resources are read when used).
    // The same stream always gives the same form.
    virtual HRESULT CreateForm(IQZS_Object* stream, IQZK_FormXObject** form) = 0;
    // Patterns: index 0 means none.
    virtual HRESULT GetPattern(LONG index, IQZK_Pattern** pattern) = 0;
    virtual HRESULT CreatePattern(IQZS_Object* object, IQZK_Pattern** pattern) = 0;
    virtual HRESULT GetShading(LONG id, IQZK_Shading** shading) = 0;
    virtual HRESULT CreateShading(IQZS_Object* object, IQZK_Shading** shading) = 0;
    virtual HRESULT GetSoftMask(LONG id, IQZK_SoftMask** mask) = 0;
    virtual HRESULT CreateSoftMask(IQZS_Object* dict, IQZK_SoftMask** mask) = 0;
    virtual HRESULT GetColorSpace(LONG id, IQZK_ColorSpace** space) = 0;
    // A colour space from its PDF object (a name or an array).
    virtual HRESULT CreateColorSpace(IQZS_Object* object, IQZK_ColorSpace** space) = 0;
    // family: 0 DeviceRGB, 1 DeviceCMYK, 2 DeviceGray.
    virtual HRESULT GetStdColorSpace(LONG family, IQZK_ColorSpace** space) = 0;
    // A function from its PDF object (a function dictionary or stream, or an array of
    // functions); E_INVALIDARG with the reason for one that cannot be evaluated.
    virtual HRESULT CreateFunction(IQZS_Object* object, IQZK_Function** function) = 0;
    // A content over a stream (Type 3 glyph procedures) with its resources; owner: the font
    // (else the page) it belongs to.  flags: 0.
    virtual HRESULT CreateContent(IQZS_Object* stream, IQZS_Object* resources, IUnknown* owner,
                                  LONG flags, IQZK_Content** content) = 0;
    virtual HRESULT CreateCMap(IQZS_Object* stream, IQZK_CMap** cmap) = 0;
    // A subset font program (a new stream usable as FontFile2) of the font program that
    // IQZK_Font::GetFontFile handed out as source, keeping the glyphs of the set with their
    // glyph ids, names and the whole cmap; S_FALSE and null when it cannot be made (a program
    // with no outlines to keep is never handed back).  The source stays the caller's.  The
    // four flag arguments are not used (callers pass -1, 0, 0 and 0).
    virtual HRESULT CreateFontSubset(void* source, LONG flags1, LONG flags2, LONG flags3,
                                     IAUX_IntSet* glyphs, LONG flags4, IQZS_Object** stream) = 0;
    // Calls back every font of pages first..last (0-based, inclusive); S_OK when it ran to the
    // end or the callback asked to stop, a failure otherwise.  flags: 0.
    virtual HRESULT EnumFonts(IQZK_FontEnumCallback* callback, LONG firstPage, LONG lastPage,
                              LONG flags) = 0;
};
QZ_DECLARE_IID(IQZK_Document, "D235FAAB-D240-497E-BA2E-2EFF77ACFB0A");

// ------------------------------------------------------------------------------ pages
struct IQZK_Pages : IUnknown {
    virtual HRESULT GetCount(LONG* count) = 0;
    // Page index (0-based); E_INVALIDARG out of range.
    virtual HRESULT GetItem(LONG index, IQZK_Page** page) = 0;
};
QZ_DECLARE_IID(IQZK_Pages, "DFAB70C0-FADF-4EC7-864C-110258F36C58");

struct IQZK_Page : IUnknown {
    virtual HRESULT GetDictionary(IQZS_Object** dict) = 0;
    // The page's index in the document, from 0.
    virtual HRESULT GetNumber(LONG* number) = 0;
    // /Rotate (inherited) reduced to 0, 90, 180 or 270; anything that is not a multiple of 90
    // counts as 0.
    virtual HRESULT GetRotation(LONG* rotation) = 0;
    // The effective box, normalised (x0 <= x1, y0 <= y1):
    //  media: /MediaBox, inherited; [0 0 612 792] when no valid one is found;
    //  crop:  /CropBox, inherited; the media box when there is none;
    //  bleed, trim, art: the page's own entry; the crop box when there is none.
    // An entry counts only when it is an array of four numbers (the walk goes on past one that
    // is not).  Inheritance follows /Parent and ends without a value at a loop.
    virtual HRESULT GetBox(LONG type, double rect[4]) = 0;
    // /UserUnit (not inherited); 1.0 when missing or not a positive number.
    virtual HRESULT GetUserUnit(double* unit) = 0;
    // Writes /UserUnit; 1.0 removes it.  E_INVALIDARG for a value that is not positive.
    virtual HRESULT SetUserUnit(double unit) = 0;
    // Annotations: the dictionaries of the page's /Annots array, in order.
    virtual HRESULT GetAnnotCount(LONG* count) = 0;
    virtual HRESULT GetAnnot(LONG index, IQZK_Annotation** annotation) = 0;
    // Removes count entries of /Annots from index (E_INVALIDARG when not inside the array).
    virtual HRESULT RemoveAnnots(LONG index, LONG count) = 0;
    // The page content (access 2: an editable working copy; the stored page is unchanged until
    // SetContent writes the copy back).
    virtual HRESULT GetContent(LONG access, IQZK_Content** content) = 0;
    virtual HRESULT SetContent(IQZK_Content* content, LONG access) = 0;
    // Renders the stored page into buffer (zero-filled by the caller).  format: 0 gray (stride
    // >= w), 1 B,G,R (3w), 5 B,G,R,coverage (4w).  area: the pixel rectangle {0, 0, w, h};
    // matrix: page space to pixels (y down).  Calls the callbacks of context and the
    // cancellation of progress while it draws.
    virtual HRESULT DrawToBuffer(BYTE* buffer, LONG stride, LONG format, const LONG area[4],
                                 const double matrix[6], IQZK_RenderParams* params,
                                 IQZK_OCContext* context, IProgressMon* progress) = 0;
};
QZ_DECLARE_IID(IQZK_Page, "044D4DBE-5CB2-4C74-B236-3B4F9FFE2D7F");

struct IQZK_Annotation : IUnknown {
    virtual HRESULT GetObject(IQZS_Object** dict) = 0;
    // /Rect as stored (not normalised); zeros when it is missing or not four numbers.
    virtual HRESULT GetRect(double rect[4]) = 0;
    virtual HRESULT SetRect(const double rect[4]) = 0;
    // Atom of /Subtype (0 when missing).
    virtual HRESULT GetSubtype(ATOM32* subtype) = 0;
};
QZ_DECLARE_IID(IQZK_Annotation, "3DBE888B-7C16-4B4B-A2BB-F338D5F2B740");

// ------------------------------------------------------------------------------ file, props
// The identity of a document's file.  The source path and title are those of the file it was
// opened from and never change; path and title start equal to them and may be set (a working
// copy takes the identity of the document it copies).
struct IQZK_DocFileInfo : IUnknown {
    virtual HRESULT GetPath(BSTR* path) = 0;
    // The file name without folders (for a set title: as set).
    virtual HRESULT GetTitle(BSTR* title) = 0;
    virtual HRESULT GetSourcePath(BSTR* path) = 0;
    virtual HRESULT GetSourceTitle(BSTR* title) = 0;
    virtual HRESULT SetPath(LPCOLESTR path) = 0;
    virtual HRESULT SetTitle(LPCOLESTR title) = 0;
};
QZ_DECLARE_IID(IQZK_DocFileInfo, "EE7DFEF3-5731-4E9D-B515-8B73D12710F4");

struct IQZK_DocumentProps : IUnknown {
    // The header version the next save writes (initially the file's, raised by the catalog's
    // /Version when that is higher).
    virtual HRESULT GetVersion(LONG* version) = 0;
    // The header version to write: 1.0 to 1.7 and 2.0.  The save writes exactly it (a version
    // below 1.5 also means no object streams).  E_INVALIDARG for any other value.
    virtual HRESULT SetVersion(LONG version) = 0;
    // Asks for more rights; this host has no one to ask: S_FALSE, rights unchanged.
    virtual HRESULT RequestPermissions() = 0;
};
QZ_DECLARE_IID(IQZK_DocumentProps, "A3E4D2E8-9A62-4F01-AE7C-54C158A91717");

struct IQZK_SecurityHandler : IUnknown {
    // Atom of the encryption dictionary's /Filter ("Standard" for password security).
    virtual HRESULT GetFilterName(ATOM32* filter) = 0;
};
QZ_DECLARE_IID(IQZK_SecurityHandler, "8939DC7D-0025-4833-966A-AF2F65BB1927");

struct IQZK_AcroForm : IUnknown {
    virtual HRESULT GetObject(IQZS_Object** dict) = 0;
    // A QZK_FormType.
    virtual HRESULT GetFormType(LONG* type) = 0;
};
QZ_DECLARE_IID(IQZK_AcroForm, "22CB078D-DE31-485E-8606-479E2D1250F7");

// The reader-writer lock of one document; the core document and its object-level document
// answer the same lock.  Re-entrant: a thread that holds the write lock may take the write or
// the read lock again; a thread that holds only read locks may take more read locks (asking
// for the write lock then fails with E_ACCESSDENIED instead of waiting for ever).  wait: −1
// waits without a time-out, 0 tries once (S_FALSE when not taken), n > 0 waits n ms.
struct IQZK_DocLock : IUnknown {
    virtual HRESULT LockWrite(LONG wait) = 0;
    virtual HRESULT LockRead(LONG wait) = 0;
    // E_UNEXPECTED when the thread does not hold the lock.
    virtual HRESULT UnlockWrite() = 0;
    virtual HRESULT UnlockRead() = 0;
};
QZ_DECLARE_IID(IQZK_DocLock, "4C996112-895A-45A3-8C75-F895E44E83EA");

// ------------------------------------------------------------------------------ OC, render
// Visibility of optional content.  A group's state is the one SetVisible gave it for its
// document, else that of the document's default configuration (/OCProperties /D: /BaseState,
// then /ON and /OFF).  Results are 1 visible, 0 hidden.
struct IQZK_OCContext : IUnknown {
    // An OCG or OCMD dictionary (any other object: visible).
    virtual HRESULT IsVisible(IQZK_Document* document, IQZS_Object* oc, LONG* visible) = 0;
    virtual HRESULT IsOCGroupVisible(IQZS_Object* group, LONG* visible) = 0;
    virtual HRESULT IsOCMembershipVisible(IQZS_Object* membership, LONG* visible) = 0;
    // state: non-zero visible.
    virtual HRESULT SetVisible(IQZK_Document* document, IQZS_Object* group, LONG state) = 0;
    // A copy with the same states and callbacks.
    virtual HRESULT Clone(IQZK_OCContext** copy) = 0;
    // Callbacks a render with this context consults (null removes).
    virtual HRESULT SetCIVisibilityCallback(IQZK_CIVisibilityCallback* callback) = 0;
    virtual HRESULT SetAnnotsVisibilityCallback(IQZK_AnnotsVisibilityCallback* callback) = 0;
    virtual HRESULT GetCIVisibilityCallback(IQZK_CIVisibilityCallback** callback) = 0;
    virtual HRESULT GetAnnotsVisibilityCallback(IQZK_AnnotsVisibilityCallback** callback) = 0;
};
QZ_DECLARE_IID(IQZK_OCContext, "8D7F0107-6699-4673-8493-457A360F0578");

// Options of a page render.  SetFlags(1) and SetOptions(6, 255, 1, 1, 1) ask for the
// conversion's rasterising: anti-aliased paths and text, images smoothed, annotations drawn.
struct IQZK_RenderParams : IUnknown {
    virtual HRESULT SetFlags(LONG flags) = 0;
    virtual HRESULT GetFlags(LONG* flags) = 0;
    virtual HRESULT SetOptions(LONG option1, LONG option2, LONG option3, LONG option4,
                               LONG option5) = 0;
    virtual HRESULT GetOptions(LONG options[5]) = 0;
};
QZ_DECLARE_IID(IQZK_RenderParams, "E521A174-5623-4268-8E37-89236728456D");

// ------------------------------------------------------------------------------ forms, images
struct IQZK_FormXObject : IUnknown {
    virtual HRESULT GetObject(IQZS_Object** stream) = 0;
    // The form's identifier in the document's registry.
    virtual HRESULT GetResourceId(LONG* id) = 0;
    // /Matrix (identity when missing or not six numbers).
    virtual HRESULT GetMatrix(double matrix[6]) = 0;
    // The form's content (access 2: an editable working copy) and its write-back.
    virtual HRESULT GetContent(LONG access, IQZK_Content** content) = 0;
    // The content in the context of a page (resources the form lacks come from the page).
    virtual HRESULT GetContentEx(IQZK_Page* page, LONG access, IQZK_Content** content) = 0;
    virtual HRESULT SetContent(IQZK_Content* content, LONG access) = 0;
    // The form's /OC dictionary, or S_FALSE and null.
    virtual HRESULT GetOC(IQZS_Object** oc) = 0;
};
QZ_DECLARE_IID(IQZK_FormXObject, "254F1E39-79BA-403E-890F-1796FCF22940");

struct IQZK_Image : IUnknown {
    virtual HRESULT GetId(LONG* id) = 0;
    virtual HRESULT GetObject(IQZS_Object** stream) = 0;
    virtual HRESULT GetWidth(LONG* width) = 0;
    virtual HRESULT GetHeight(LONG* height) = 0;
    // 1 for an image mask.  A JPX image without /BitsPerComponent: the depth of the samples its
    // data decodes to (0 when the data cannot be read).
    virtual HRESULT GetBitsPerComponent(LONG* bits) = 0;
    // Components of the colour space (1 for a mask).  A JPX image without /ColorSpace: those of
    // the space its data implies (0 when it implies none).
    virtual HRESULT GetComponentCount(LONG* count) = 0;
    // S_FALSE and null for a mask.  A JPX image without /ColorSpace: the device space its data
    // implies (its colour specification, else its channel count), S_FALSE and null when none.
    virtual HRESULT GetColorSpace(IQZK_ColorSpace** space) = 0;
    // /Intent: 0 Perceptual, 1 RelativeColorimetric (also when missing), 2 Saturation,
    // 3 AbsoluteColorimetric.
    virtual HRESULT GetRenderingIntent(LONG* intent) = 0;
    virtual HRESULT IsMask(VARIANT_BOOL* mask) = 0;
    virtual HRESULT GetOC(IQZS_Object** oc) = 0;
};
QZ_DECLARE_IID(IQZK_Image, "315787EB-A204-4887-9F14-440CCDDE4523");

// ------------------------------------------------------------------------------ colour
// Colour families of profiles.
enum QZK_ProfileFamily : LONG {
    QZK_FAMILY_GRAY = 0,
    QZK_FAMILY_RGB = 1,
    QZK_FAMILY_CMYK = 2,
    QZK_FAMILY_OTHER = 3,
};

// Component format code of IQZK_ColorManagement::Transform.
inline constexpr LONG QZK_FORMAT_FLOAT = 2;

// An ICC profile opened from memory for reading.
struct IQZK_ColorProfile : IUnknown {
    // The 128-byte profile header as stored.
    virtual HRESULT GetHeader(BYTE header[128]) = 0;
    // The header's version field: major in bits 24..31, minor and bug-fix nibbles in 16..23.
    virtual HRESULT GetVersion(DWORD* version) = 0;
    // Size in bytes of the tag with this signature ('desc' = 0x64657363); E_FAIL when absent.
    virtual HRESULT GetTagSize(DWORD signature, DWORD* size) = 0;
    // Copies up to size bytes of the tag from offset into buffer; *read = bytes copied.
    virtual HRESULT ReadTag(DWORD signature, DWORD offset, void* buffer, DWORD size,
                            DWORD* read) = 0;
    // The colour space signature of the header ('RGB ', 'CMYK', 'GRAY', 'Lab ' ...).
    virtual HRESULT GetColorSpaceSignature(DWORD* signature) = 0;
};
QZ_DECLARE_IID(IQZK_ColorProfile, "FA723374-6E0A-400A-99EF-14D57DF310EC");

// Names of the host's default profiles by family (0 gray, 1 RGB, 2 CMYK).
struct IQZK_DefaultProfiles : IUnknown {
    virtual HRESULT GetProfileName(LONG family, BSTR* name) = 0;
};
QZ_DECLARE_IID(IQZK_DefaultProfiles, "59528D25-EF7C-4B5D-AAC1-DDFB84179FB8");

// The host's colour engine and its profile list.
struct IQZK_ColorManagement : IUnknown {
    // Converts count colours through a transform made by IQZK_ColorSpace::CreateTransform.
    // Formats: QZK_FORMAT_FLOAT (components 0..1; Lab normalised per component to its range).
    // Safe to call from several threads at once on one transform.
    virtual HRESULT Transform(IUnknown* transform, const float* input, float* output, LONG count,
                              LONG inputFormat, LONG outputFormat) = 0;
    // The installed profiles and the defaults.
    virtual HRESULT GetProfileCount(LONG* count) = 0;
    virtual HRESULT GetProfileInfo(LONG index, BSTR* name, LONG* family) = 0;
    virtual HRESULT GetProfileData(LONG index, IMemBlock** data) = 0;
    virtual HRESULT GetProfiles(IQZK_DefaultProfiles** defaults) = 0;
    // Opens profile bytes (copied) for reading; E_FAIL when they are no ICC profile.
    virtual HRESULT OpenProfile(const BYTE* data, std::size_t size,
                                IQZK_ColorProfile** profile) = 0;
};
QZ_DECLARE_IID(IQZK_ColorManagement, "1F9A9759-BD65-4DDA-927B-A77C3FB7B51F");

// ------------------------------------------------------------------------------ metadata
// Keys of IQZK_DocInfo::GetItem and SetItem: the standard entries of the document information
// dictionary (6 is not used).
enum QZK_DocInfoKey : LONG {
    QZK_INFO_TITLE = 0,
    QZK_INFO_AUTHOR = 1,
    QZK_INFO_SUBJECT = 2,
    QZK_INFO_KEYWORDS = 3,
    QZK_INFO_CREATOR = 4,
    QZK_INFO_PRODUCER = 5,
    QZK_INFO_CREATION_DATE = 7,
    QZK_INFO_MOD_DATE = 8,
};

// The document information dictionary (the trailer's /Info).  The object exists for every
// document; the dictionary itself is made (indirect, linked from the trailer) by the first
// write into a document that has none.  Dates are OLE automation dates (days since
// 1899-12-30 00:00 local time as a double); 0 means none.
struct IQZK_DocInfo : IUnknown {
    // The entry's text: a text string's text, or a name's; empty when missing or of another
    // type.  Date entries give their stored text ("D:YYYYMMDD...").  E_INVALIDARG for an
    // unknown key.
    virtual HRESULT GetItem(LONG key, BSTR* text) = 0;
    // Writes the entry as a text string holding text as given (dates too).
    virtual HRESULT SetItem(LONG key, LPCOLESTR text) = 0;
    // The entry named (no slash, e.g. "Title") as an object; S_FALSE and null when missing.
    virtual HRESULT GetItemObject(LPCOLESTR name, IQZS_Object** value) = 0;
    // Sets the named entry to (a direct copy of) value; null removes the entry.
    virtual HRESULT SetItemObject(LPCOLESTR name, IQZS_Object* value) = 0;
    // /CreationDate as a date; 0 when missing or not a PDF date.
    virtual HRESULT GetCreationDate(double* date) = 0;
    // Writes /CreationDate from a local date with the machine's time-zone offset.
    virtual HRESULT SetCreationDate(double date) = 0;
    // The atom of /Trapped (a boolean counts as the name True or False); 0 when missing.
    virtual HRESULT GetTrapped(ATOM32* trapped) = 0;
    // Writes /Trapped as the name True (non-zero) or False.
    virtual HRESULT SetTrapped(VARIANT_BOOL trapped) = 0;
};
QZ_DECLARE_IID(IQZK_DocInfo, "E2B9EBE3-9703-4B34-938A-BEFF0FA320E0");

// The document's XMP packet (the catalog's /Metadata stream).  Properties are named by their
// namespace URI and their qualified name ("dc:title").  Language alternatives (dc:title,
// dc:description, dc:rights ...) read and write their default-language item; an array
// property reads as its first item; writing a text into an array property makes it that
// one-item array.  A packet that cannot be parsed reads as empty, and the first write
// replaces it with a new packet holding what was written.
struct IQZK_Metadata : IUnknown {
    // The property's text; empty when absent.
    virtual HRESULT GetProperty(LPCOLESTR ns, LPCOLESTR name, BSTR* value) = 0;
    // Writes the property and stores the packet.  prefix: the namespace's preferred prefix, or
    // empty for the one the name carries.  E_INVALIDARG for a name without a prefix.
    virtual HRESULT SetProperty(LPCOLESTR ns, LPCOLESTR prefix, LPCOLESTR name,
                                LPCOLESTR value) = 0;
    // Items of an array property (0 when absent or not an array) and one of them (from 0).
    virtual HRESULT GetArrayCount(LPCOLESTR ns, LPCOLESTR name, LONG* count) = 0;
    virtual HRESULT GetArrayItem(LPCOLESTR ns, LPCOLESTR name, LONG index, BSTR* value) = 0;
    // The packet's bytes as stored (decoded); an empty block for an empty stream.
    virtual HRESULT Save(IMemBlock** packet) = 0;
    // Replaces the packet with the block's bytes, stored unencoded.
    virtual HRESULT Load(IMemBlock* packet) = 0;
};
QZ_DECLARE_IID(IQZK_Metadata, "3B060F53-165C-4C4C-803B-6608FFCE84EF");
