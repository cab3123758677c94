/*
 * Cuts a TrueType program down to a chosen set of glyphs and stores the result as a compressed
 * stream in a PDF document. NewSubsetSource checks a program's table directory and wraps a copy in
 * a reference-counted object; CreateFontSubset gets that object back as an untyped pointer,
 * recovers the bytes through an interface query and hands them to HarfBuzz. HarfBuzz is reached
 * through one table of function pointers, filled on first use, and the deleters of the owning
 * pointers go through the same table. The directory check runs again on the cut program before
 * anything is added to the document.
 */
#include "standalone/fonts/FontSubset.h"

#include <dlfcn.h>
#include <hb-subset.h>
#include <hb.h>
#include <qpdf/Buffer.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <memory>
#include <string>

#include "platform/coclass.h"
#include "standalone/common/Boundary.h"
#include "standalone/cos/Cos.h"

namespace qzfonts
{
// The private face of a subset source: the program it was made from.
struct ISubsetSource : IUnknown {
    // The reference points into the source object, so it holds only while the caller keeps a
    // reference to that object.
    virtual const std::string& Program() const = 0;
};
} // namespace qzfonts
QZ_DECLARE_IID(qzfonts::ISubsetSource, "68C79248-9080-4208-AC86-747F9E4EA209");

namespace qzfonts
{
using qzhost::HostCall;
using qzhost::HostError;
namespace
{
class SubsetSource final : public cCoClassUnknownT<SubsetSource, ISubsetSource>
{
public:
    explicit SubsetSource(std::string program) : program_(std::move(program)) {}
    const std::string& Program() const override { return program_; }

private:
    // Const, because a HarfBuzz blob is later laid over these bytes without a copy; a change or
    // reallocation would leave the blob dangling.
    const std::string program_;
};

// Reads four bytes in the big-endian order of sfnt files: 00 01 00 00 gives 0x00010000. Each byte
// is widened before the shift, so a first byte of 0x80 or more does not shift into the sign bit of
// an int. The caller guarantees four readable bytes.
std::uint32_t Be32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

// Packs a tag in the order Be32 reads one, so the two can be compared as numbers: "glyf" gives
// 0x676C7966. The text must have at least four characters.
constexpr std::uint32_t Tag(const char* t)
{
    return std::uint32_t(std::uint8_t(t[0])) << 24 | std::uint32_t(std::uint8_t(t[1])) << 16 |
           std::uint32_t(std::uint8_t(t[2])) << 8 | std::uint32_t(std::uint8_t(t[3]));
}

// HarfBuzz's subsetter is loaded the first time a run makes a subset: most runs make none, and
// the library with those it needs (glib among them) would otherwise be loaded at every start
// of the command line.  The library is the one the build compiled against, by its soname.
struct HbSubsetApi {
    // decltype takes the signature from HarfBuzz's header without evaluating the function, so the
    // calls are type-checked while no direct use of the symbol is made here.
    decltype(&hb_blob_create) blob_create;
    decltype(&hb_blob_destroy) blob_destroy;
    decltype(&hb_blob_get_data) blob_get_data;
    decltype(&hb_face_create) face_create;
    decltype(&hb_face_destroy) face_destroy;
    decltype(&hb_face_get_glyph_count) face_get_glyph_count;
    decltype(&hb_face_reference_blob) face_reference_blob;
    decltype(&hb_set_add) set_add;
    decltype(&hb_subset_input_create_or_fail) subset_input_create_or_fail;
    decltype(&hb_subset_input_destroy) subset_input_destroy;
    decltype(&hb_subset_input_glyph_set) subset_input_glyph_set;
    decltype(&hb_subset_input_set) subset_input_set;
    decltype(&hb_subset_input_set_flags) subset_input_set_flags;
    decltype(&hb_subset_or_fail) subset_or_fail;
};

// Keeps only the first name that is not found and lets the later lookups go on, so the error names
// the first gap in binding order. F is deduced from the field, which gives the cast its exact
// type.
template <class F> void Bind(void* library, const char* name, F& entry, std::string& missing)
{
    entry = reinterpret_cast<F>(::dlsym(library, name));
    if (!entry && missing.empty()) missing = name;
}

// The loaded subsetter; a HostError saying why when it cannot be loaded.  Loaded once per
// process (the library stays loaded); a failure is answered again without a second try.
const HbSubsetApi& HbSubset()
{
    struct Loaded {
        HbSubsetApi api{};
        std::string error;
    };
    // The initialiser of a local static runs once even when threads arrive together. It returns
    // the failure as text instead of throwing: an exception would leave the static uninitialised,
    // and the next call would load the library again.
    static const Loaded loaded = [] {
        Loaded l;
        // RTLD_NOW resolves the library's function references here, so an unmet dependency shows
        // up as a load error and not in the middle of a subset. RTLD_LOCAL keeps its symbols out
        // of the lookup of libraries loaded later.
        void* library = ::dlopen(QZ_HB_SUBSET_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = ::dlerror();
            l.error = std::string("the font subsetter cannot be loaded: ") +
                      (why ? why : QZ_HB_SUBSET_LIBRARY);
            return l;
        }
        std::string missing;
        HbSubsetApi& a = l.api;
        Bind(library, "hb_blob_create", a.blob_create, missing);
        Bind(library, "hb_blob_destroy", a.blob_destroy, missing);
        Bind(library, "hb_blob_get_data", a.blob_get_data, missing);
        Bind(library, "hb_face_create", a.face_create, missing);
        Bind(library, "hb_face_destroy", a.face_destroy, missing);
        Bind(library, "hb_face_get_glyph_count", a.face_get_glyph_count, missing);
        Bind(library, "hb_face_reference_blob", a.face_reference_blob, missing);
        Bind(library, "hb_set_add", a.set_add, missing);
        Bind(library, "hb_subset_input_create_or_fail", a.subset_input_create_or_fail, missing);
        Bind(library, "hb_subset_input_destroy", a.subset_input_destroy, missing);
        Bind(library, "hb_subset_input_glyph_set", a.subset_input_glyph_set, missing);
        Bind(library, "hb_subset_input_set", a.subset_input_set, missing);
        Bind(library, "hb_subset_input_set_flags", a.subset_input_set_flags, missing);
        Bind(library, "hb_subset_or_fail", a.subset_or_fail, missing);
        if (!missing.empty()) {
            l.error =
                "the font subsetter " + std::string(QZ_HB_SUBSET_LIBRARY) + " has no " + missing;
            // One missing function discards the whole table, so the result is either complete or
            // an error, never partly filled.
            l.api = HbSubsetApi{};
        }
        return l;
    }();
    if (!loaded.error.empty()) throw HostError(E_FAIL, loaded.error);
    return loaded.api;
}

// unique_ptr skips the deleter for null, so these run only for objects made through the table. By
// then loading has succeeded and HbSubset returns the stored table without throwing.
struct HbDeleter {
    void operator()(hb_blob_t* b) const { HbSubset().blob_destroy(b); }
    void operator()(hb_face_t* f) const { HbSubset().face_destroy(f); }
    void operator()(hb_subset_input_t* i) const { HbSubset().subset_input_destroy(i); }
};
template <class T> using HbPtr = std::unique_ptr<T, HbDeleter>;

// Deflates into memory. The buffer is declared first because the flate stage writes into it
// through a pointer, and finish must come before the buffer is fetched, since it flushes the
// compressed tail.
std::string Flate(const std::string& data)
{
    Pl_Buffer buf("font subset");
    Pl_Flate flate("font subset flate", &buf, Pl_Flate::a_deflate);
    flate.write(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    flate.finish();
    std::shared_ptr<Buffer> b = buf.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}
} // namespace

// Reads only the header and the table directory, not the tables' contents. With 10 tables the
// directory ends at 12 + 10 * 16 = 172, so 171 bytes of data are refused before an entry is read.
bool IsSubsettableTrueType(const std::uint8_t* data, std::size_t size)
{
    if (!data || size < 12) return false;
    const std::uint32_t version = Be32(data);
    if (version != 0x00010000u && version != Tag("true")) return false;
    const std::size_t tables = std::size_t(data[4]) << 8 | data[5];
    if (12 + tables * 16 > size) return false;
    bool glyf = false, loca = false, head = false, maxp = false;
    for (std::size_t i = 0; i < tables; ++i) {
        const std::uint8_t* entry = data + 12 + i * 16;
        const std::uint32_t offset = Be32(entry + 8), length = Be32(entry + 12);
        // Compared by subtraction because a 32-bit sum could wrap: offset 0xFFFFFFF0 plus length
        // 0x20 would give 0x10 and seem to fit. One entry outside the data refuses the program,
        // whichever table it names.
        if (offset > size || length > size - offset) return false;
        const std::uint32_t tag = Be32(entry);
        glyf = glyf || tag == Tag("glyf");
        loca = loca || tag == Tag("loca");
        head = head || tag == Tag("head");
        maxp = maxp || tag == Tag("maxp");
    }
    return glyf && loca && head && maxp;
}

IUnknown* NewSubsetSource(const std::uint8_t* data, std::size_t size)
{
    if (!IsSubsettableTrueType(data, size)) return nullptr;
    return MakeCom<SubsetSource, ISubsetSource>(
               std::string(reinterpret_cast<const char*>(data), size))
        .Detach();
}

HRESULT CreateFontSubset(IQZK_Document* document, void* source, LONG, LONG, LONG,
                         IAUX_IntSet* glyphs, LONG, IQZS_Object** stream)
{
    return HostCall([&] {
        // Checked before the result is cleared; from then on every early exit leaves the caller
        // with null.
        if (!stream) return E_POINTER;
        *stream = nullptr;
        if (!document || !source || !glyphs)
            throw HostError(E_INVALIDARG, "a font subset needs a document, a source and glyphs");
        // A void pointer carries no type, so it must have been made from an IUnknown pointer, as
        // NewSubsetSource returns. The query then tells this host's sources from other COM
        // objects.
        ComPtr<ISubsetSource> src;
        if (FAILED(static_cast<IUnknown*>(source)->QueryInterface(qz::iid_of<ISubsetSource>(),
                                                                  src.put_void())) ||
            !src)
            throw HostError(E_INVALIDARG, "not a font subset source of this host");
        const std::string& program = src->Program();
        const HbSubsetApi& hb = HbSubset();

        // Read-only mode borrows the program's bytes, and the null callback leaves nothing for
        // HarfBuzz to free. The variable src is declared earlier and so is released after blob and
        // face, which still point into it.
        HbPtr<hb_blob_t> blob(hb.blob_create(program.data(), unsigned(program.size()),
                                             HB_MEMORY_MODE_READONLY, nullptr, nullptr));
        HbPtr<hb_face_t> face(hb.face_create(blob.get(), 0));
        const unsigned glyphCount = hb.face_get_glyph_count(face.get());
        // HarfBuzz answers unreadable data with an empty face and not with null, so the glyph
        // count is what tells.
        if (glyphCount == 0) return S_FALSE;

        HbPtr<hb_subset_input_t> input(hb.subset_input_create_or_fail());
        if (!input) throw HostError(E_OUTOFMEMORY, "no memory for a font subset");
        // Glyph ids stay, so that /W, /Widths and CIDToGIDMap written for the whole program
        // still hold; the names stay for consumers that reach glyphs by name; .notdef keeps its
        // outline, so a code without a glyph draws as it did before.
        hb.subset_input_set_flags(input.get(), HB_SUBSET_FLAGS_RETAIN_GIDS |
                                                   HB_SUBSET_FLAGS_GLYPH_NAMES |
                                                   HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
        // By default the cmap is cut to the (3,1)/(3,10) subtables of the kept glyphs; a PDF
        // TrueType font reads its codes through the (1,0) and (3,0) subtables too.
        hb.set_add(hb.subset_input_set(input.get(), HB_SUBSET_SETS_NO_SUBSET_TABLE_TAG),
                   Tag("cmap"));
        // This set and the glyph set below belong to the input object, so they are not put in
        // owning pointers.
        hb_set_t* drop = hb.subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
        for (const char* t : {"GSUB", "GPOS", "GDEF", "BASE", "JSTF", "MATH"})
            hb.set_add(drop, Tag(t));
        hb_set_t* keep = hb.subset_input_glyph_set(input.get());
        hb.set_add(keep, 0);
        LONG count = 0;
        if (FAILED(glyphs->GetCount(&count)))
            throw HostError(E_INVALIDARG, "the glyph set cannot be read");
        for (LONG i = 0; i < count; ++i) {
            LONG g = 0;
            if (FAILED(glyphs->GetItem(i, &g)))
                throw HostError(E_INVALIDARG, "the glyph set cannot be read");
            // Ids outside the program are skipped, not reported: with 100 glyphs, 99 is added
            // while -1 and 100 are ignored. An empty set still asks for glyph 0.
            if (g >= 0 && unsigned(g) < glyphCount) hb.set_add(keep, hb_codepoint_t(g));
        }

        HbPtr<hb_face_t> cut(hb.subset_or_fail(face.get(), input.get()));
        if (!cut) return S_FALSE;
        // The bytes stay readable only as long as this reference does; Flate receives its own copy
        // of them further down.
        HbPtr<hb_blob_t> bytes(hb.face_reference_blob(cut.get()));
        unsigned length = 0;
        const char* data = hb.blob_get_data(bytes.get(), &length);
        // hb-subset answers some programs it cannot read with an empty font rather than a
        // failure; only a program with outlines may stand as FontFile2.
        if (!data || !IsSubsettableTrueType(reinterpret_cast<const std::uint8_t*>(data), length) ||
            hb.face_get_glyph_count(cut.get()) == 0)
            return S_FALSE;

        // The document is first used here, so the S_FALSE exits above leave no unused object in
        // it.
        ComPtr<IQZS_Document> cos;
        if (FAILED(document->GetCosDocument(cos.put())) || !cos)
            throw HostError(E_INVALIDARG, "the document has no object-level document");
        std::shared_ptr<QPDF> pdf = qzs::QpdfOf(cos.get());
        QPDFObjectHandle s = QPDFObjectHandle::newStream(pdf.get());
        s.replaceStreamData(Flate(std::string(data, length)),
                            QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
        // Counts the bytes before compression: a program of 20000 bytes deflated to 12000 is
        // recorded as 20000.
        s.getDict().replaceKey("/Length1",
                               QPDFObjectHandle::newInteger(static_cast<long long>(length)));
        *stream = qzs::Wrap(cos.get(), pdf->makeIndirectObject(s)).Detach();
        return S_OK;
    });
}

} // namespace qzfonts
