/*
 * Finds declared widths for a composite font's CIDs, maps CIDs to glyphs, and builds new /W arrays
 * from the program's advances. Descendant supplies the CIDFont dictionary that both the width
 * reader and the glyph mapping start from. GetWidth loads /DW and /W into ranges_, runs_ and dw_
 * before searching them. The two array builders ignore those declared values: they pass each CID
 * through the virtual CodeToGid, measure the glyph with ProgramWidth and write the groups through
 * WWriter.
 */
#include "fontdict/PDFA_Type0FontMetrics.h"

#include "core/CConfig.h"
#include "core/CosObj.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"
#include "fontdict/FF_Font.h"
#include "fontdict/PDFA_CIDFontType0FontMetrics.h"
#include "fontdict/PDFA_CIDFontType2FontMetrics.h"

namespace
{
// Writes /W groups into an array: a range as first last width, a list as first [w ...].
struct WWriter {
    // Borrowed pointers: the builders' ComPtr locals hold the objects and must outlive the writer.
    IQZS_Library* lib;
    IQZS_Document* doc;
    IQZS_Object* array;

    void Range(std::int32_t first, std::int32_t last, std::int32_t width) const
    {
        CheckHr(array->InsertInteger(-1, first));
        CheckHr(array->InsertInteger(-1, last));
        CheckHr(array->InsertInteger(-1, width));
    }
    void List(std::int32_t first, const std::vector<std::int32_t>& widths) const
    {
        ComPtr<IQZS_Object> inner;
        CheckHr(lib->NewArray(0, doc, 0, inner.put()));
        // A call that reports success but hands back no object must also stop here, since inner is
        // used next.
        if (!inner) throw _com_error(E_POINTER);
        for (std::int32_t w : widths)
            CheckHr(inner->InsertInteger(-1, w));
        CheckHr(array->InsertInteger(-1, first));
        CheckHr(array->InsertItem(-1, inner.get(), 0));
    }
};
} // namespace

// Takes only the first entry of /DescendantFonts. A missing, empty or wrongly typed array, or an
// entry that is not a dictionary, gives null, which callers have to test.
ComPtr<IQZS_Object> PDFA_Type0FontMetrics::Descendant() const
{
    ComPtr<IQZS_Object> descendants;
    CheckHr(Dict()->Get(PdfNameAtom("DescendantFonts"), descendants.put()));
    if (CosObj(descendants).TypeOrAbsent() != QZS_ARRAY) return {};
    int count = 0;
    CheckHr(descendants->GetCount(&count));
    if (count <= 0) return {};
    ComPtr<IQZS_Object> first;
    CheckHr(descendants->GetItem(0, first.put()));
    return CosObj(first).TypeOrAbsent() == QZS_DICTIONARY ? first : ComPtr<IQZS_Object>();
}

void PDFA_Type0FontMetrics::LoadWidths()
{
    if (!font_ || widthsLoaded_) return;
    ComPtr<IQZS_Object> cid = Descendant();
    if (!cid) return;
    int dw = 1000;
    CheckHr(cid->GetIntegerOf(PdfNameAtom("DW"), 1000, &dw));
    // Stored before /W is looked at, so the default holds even when the early return below finds
    // no usable /W.
    dw_ = dw;
    ComPtr<IQZS_Object> w;
    CheckHr(cid->Get(PdfNameAtom("W"), w.put()));
    int count = 0;
    if (CosObj(w).TypeOrAbsent() != QZS_ARRAY || FAILED(w->GetCount(&count)) || count == 0) return;
    // widthsLoaded_ is set only at the end, so a pass cut short by an error is repeated; clearing
    // first keeps its entries from appearing twice.
    ranges_.clear();
    runs_.clear();
    // The numbers read since the last complete entry: "c_first c_last w" needs three.
    std::int32_t held[2] = {0, 0};
    int heldCount = 0;
    for (int i = 0; i < count; ++i) {
        ComPtr<IQZS_Object> item;
        CheckHr(w->GetItem(i, item.put()));
        const int t = CosObj(item).TypeOrAbsent();
        if (t == QZS_INTEGER) {
            std::int32_t v = 0;
            CheckHr(item->GetInteger(&v));
            if (heldCount < 2) {
                held[heldCount++] = v;
            } else {
                ranges_.push_back({held[0], held[1], v});
                heldCount = 0;
            }
        } else if (t == QZS_ARRAY) {
            // An array closes the entry with the first held number as its start: 20 [500 600]
            // gives CID 20 width 500 and CID 21 width 600, whereas 20 25 500 became a range above.
            Run run{heldCount > 0 ? held[0] : 0, {}};
            int n = 0;
            CheckHr(item->GetCount(&n));
            for (int k = 0; k < n; ++k) {
                int v = 0;
                CheckHr(item->GetItemInteger(k, 0, 0, &v));
                run.widths.push_back(v);
            }
            runs_.push_back(std::move(run));
            heldCount = 0;
        }
    }
    widthsLoaded_ = true;
}

// Ranges are searched before runs, whatever their order in /W, and the first match wins. A CID in
// neither gets dw_.
double PDFA_Type0FontMetrics::GetWidth(std::uint32_t cid)
{
    LoadWidths();
    // Signed 64-bit arithmetic keeps large CIDs comparable with the signed bounds and the run's
    // end from overflowing.
    const long long c = cid;
    for (const auto& r : ranges_)
        if (r.first <= c && c <= r.last) return r.width;
    for (const auto& r : runs_)
        if (r.first <= c && c < r.first + (long long)r.widths.size())
            return r.widths[std::size_t(c - r.first)];
    return dw_;
}

// Dereferences Descendant() unchecked, so callers must first make sure it is not null. A
// /CIDToGIDMap that is not a stream, such as a name, leaves the CID unchanged.
std::uint32_t PDFA_Type0FontMetrics::MapCID(std::uint32_t cid) const
{
    ComPtr<IQZS_Object> map;
    CheckHr(Descendant()->Get(PdfNameAtom("CIDToGIDMap"), map.put()));
    if (CosObj(map).TypeOrAbsent() != QZS_STREAM) return cid;
    // Read two bytes at 2 x CID, not the whole map; a shorter map gives glyph 0.
    StubPtr<PDFA_ReusableStream> stream = MakeStub<PDFA_ReusableStream>(map.get(), 0x10000u);
    stream->Seek(2 * cid);
    std::uint8_t bytes[2] = {};
    if (stream->Read(bytes, 2) != 2) return 0;
    // High byte first: CID 5 reads offsets 10 and 11, and bytes 01 2C there give glyph 300.
    return (std::uint32_t(bytes[0]) << 8) | bytes[1];
}

std::uint16_t PDFA_CIDFontType0FontMetrics::CodeToGid(std::uint32_t cid)
{
    if (!program_) return 0;
    const int kind = program_->GetFontType();
    if (kind != 7 && kind != 5 && kind != 2) return 0;
    if (!Descendant()) return 0;
    const std::uint32_t g = MapCID(cid);
    // Only kind 7 needs the program to translate the CID; for the other accepted kinds the mapped
    // number is already the glyph index.
    return std::uint16_t(kind == 7 ? program_->GetGlyphOfCID(g) : g);
}

std::uint16_t PDFA_CIDFontType2FontMetrics::CodeToGid(std::uint32_t cid)
{
    if (!program_) return 0;
    const int kind = program_->GetFontType();
    if (kind != 0 && kind != 8 && kind != 5) return 0;
    if (!Descendant()) return 0;
    return std::uint16_t(MapCID(cid));
}

ComPtr<IQZS_Object> PDFA_Type0FontMetrics::CreateWidthsArray(std::uint16_t first,
                                                             std::uint16_t last)
{
    if (!context_ || !document_ || !program_) return {};
    ComPtr<IQZS_Object> array = NewArray(-1);
    ComPtr<IQZS_Document> cos;
    CheckHr(document_->GetCosDocument(cos.put()));
    const WWriter out{context_->qzs.get(), cos.get(), array.get()};
    // An inverted interval yields an empty array, not null, which is kept for missing objects.
    if (first > last) return array;
    auto close = [&](std::int32_t start, std::int32_t end, std::int32_t width) {
        if (start == end)
            out.List(start, {width});
        else
            out.Range(start, end, width);
    };
    std::int32_t start = first, width = ProgramWidth(CodeToGid(first));
    // The 32-bit counter lets the loop end when last is 65535; a 16-bit one would wrap to 0.
    for (std::uint32_t c = std::uint32_t(first) + 1; c <= last; ++c) {
        const std::int32_t w = ProgramWidth(CodeToGid(c));
        if (w == width) continue;
        close(start, std::int32_t(c) - 1, width);
        start = std::int32_t(c);
        width = w;
    }
    // The loop writes a group only when the width changes, so the final one is still open here.
    close(start, last, width);
    return array;
}

// Groups neighbouring CIDs in one pass, relying on the set's ascending order. CIDs 3 to 6 with
// widths 500, 600, 600, 700 become 3 [500] 4 5 600 6 [700].
ComPtr<IQZS_Object> PDFA_Type0FontMetrics::CreateWidthsForCodes(const std::set<std::uint16_t>& cids)
{
    if (!context_ || !document_ || !program_) return {};
    ComPtr<IQZS_Object> array = NewArray(-1);
    ComPtr<IQZS_Document> cos;
    CheckHr(document_->GetCosDocument(cos.put()));
    const WWriter out{context_->qzs.get(), cos.get(), array.get()};

    enum class Kind { None, Single, Range, List } kind = Kind::None;
    std::int32_t start = 0, prev = 0;
    std::vector<std::int32_t> widths; // Single/Range: one width; List: all of them
    auto flush = [&] {
        if (kind == Kind::Single)
            out.List(start, widths);
        else if (kind == Kind::Range)
            out.Range(start, prev, widths.front());
        else if (kind == Kind::List)
            out.List(start, widths);
    };
    for (std::uint16_t cid : cids) {
        const std::int32_t w = ProgramWidth(CodeToGid(cid));
        const bool follows = kind != Kind::None && cid == prev + 1;
        if (follows && w == widths.back()) {
            if (kind == Kind::List) {
                // The list gives up its last width; a range starts at the previous CID.
                widths.pop_back();
                // Never empty: a List holds at least two widths before the pop.
                out.List(start, widths);
                start = prev;
                widths = {w};
            }
            kind = Kind::Range;
        } else if (follows) {
            if (kind == Kind::Range) {
                out.Range(start, prev, widths.front());
                kind = Kind::Single;
                start = cid;
                widths = {w};
            } else {
                kind = Kind::List;
                widths.push_back(w);
            }
        } else {
            // A gap in the CIDs ends any group, even if the width stays the same, so unused CIDs
            // are not given a width.
            flush();
            kind = Kind::Single;
            start = cid;
            widths = {w};
        }
        prev = cid;
    }
    flush();
    return array;
}
