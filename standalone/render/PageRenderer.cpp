/*
 * Renders one page area into a caller's pixel buffer by way of a temporary one-page PDF. DrawPage
 * checks its arguments, has SnapshotBuilder copy the page and strip what the context hides, then
 * gives the resulting bytes to the thread's RenderCache, which turns them into a MuPDF display
 * list or finds the one it already has. DrawBand replays that list for a band of rows at a time,
 * through IntentOutput when the page leans towards CMYK and a CMYK output intent exists. The
 * snapshot bytes double as the cache key, so Build has to write equal pages as equal bytes.
 */
#include "standalone/render/PageRenderer.h"

#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <lcms2.h>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "host/IAUX.h"
#include "platform/limits.h"
#include "standalone/common/Boundary.h"
#include "standalone/content/ContentModel.h"
#include "standalone/cos/Cos.h"
#include "standalone/doc/ColorManagement.h"
#include "standalone/doc/ContentHooks.h"
#include "standalone/doc/CoreDocument.h"

namespace qzrender
{

using qzhost::HostCall;
using qzhost::HostError;

namespace
{

// ------------------------------------------------------------------ the snapshot

// Copies h into snap: indirect objects through qpdf's foreign copy (which follows every
// reference once and never crosses into other pages or the page tree), direct containers item
// by item so that the indirect objects they refer to are copied too.
QPDFObjectHandle CopyIn(QPDF& snap, QPDFObjectHandle h, int depth = 0)
{
    // The depth counts direct nesting only, since an indirect object ends the recursion at the
    // next step. Too deep a structure stops the render here, because a partial copy would draw a
    // different page.
    if (depth > qz::limits::kMaxDirectObjectNesting)
        throw HostError(E_FAIL, "the page's objects nest too deeply to be rendered");
    if (h.isIndirect()) return snap.copyForeignObject(h);
    if (h.isArray()) {
        QPDFObjectHandle a = QPDFObjectHandle::newArray();
        for (int i = 0, n = h.getArrayNItems(); i < n; ++i)
            a.appendItem(CopyIn(snap, h.getArrayItem(i), depth + 1));
        return a;
    }
    if (h.isDictionary()) {
        QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
        for (const auto& k : h.getKeys())
            d.replaceKey(k, CopyIn(snap, h.getKey(k), depth + 1));
        return d;
    }
    // Scalars are copied so that the snapshot shares no handle with the source document.
    return h.isNull() ? QPDFObjectHandle::newNull() : h.shallowCopy();
}

// How often a snapshot's objects and content operators name each device colour family (RGB
// counts its calibrated relatives and Lab, CMYK its ICC-based four-component spaces).
struct Families {
    // Counts of mentions, not of painted area: one "rg" weighs as much as one colour space name.
    // DrawPage only compares the two numbers.
    long rgb = 0;
    long cmyk = 0;
};

// Takes the abbreviated names as well, because inline images write /RGB and /CMYK for the device
// spaces. Any other name, such as /DeviceGray, leaves both counts alone.
void NoteName(const std::string& name, Families& f)
{
    if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB" || name == "/Lab")
        ++f.rgb;
    else if (name == "/DeviceCMYK" || name == "/CMYK")
        ++f.cmyk;
}

void ScanObject(QPDFObjectHandle h, Families& f, int depth = 0)
{
    // Unlike CopyIn, this gives up quietly: the result is only a tally, and missing a few names is
    // no reason to fail the render.
    if (depth > qz::limits::kMaxDirectObjectNesting) return;
    if (h.isName()) {
        NoteName(h.getName(), f);
    } else if (h.isArray()) {
        for (int i = 0, n = h.getArrayNItems(); i < n; ++i) {
            QPDFObjectHandle item = h.getArrayItem(i);
            // Indirect items are skipped because ScanFamilies visits each indirect object of the
            // snapshot by itself. Following them here would count them twice and could loop on
            // circular references.
            if (!item.isIndirect()) ScanObject(item, f, depth + 1);
        }
    } else if (h.isDictionary()) {
        for (const auto& k : h.getKeys()) {
            QPDFObjectHandle item = h.getKey(k);
            if (!item.isIndirect()) ScanObject(item, f, depth + 1);
        }
    }
}

// Operators and names of a content stream; a stream that cannot be read adds nothing.
void ScanContent(QPDFObjectHandle stream, Families& f)
{
    std::shared_ptr<Buffer> data;
    try {
        // Generalized decoding undoes filters such as Flate but not image codecs; a stream that
        // needs more than that ends in the catch or yields nothing useful to count.
        data = stream.getStreamData(qpdf_dl_generalized);
    } catch (const std::exception&) {
        return;
    }
    auto input = std::make_shared<BufferInputSource>("content", data.get());
    QPDFTokenizer tokenizer;
    // Makes the end of the data a tt_eof token, which is how the loop below normally ends.
    tokenizer.allowEOF();
    try {
        for (;;) {
            QPDFTokenizer::Token t = tokenizer.readToken(input, "content", true);
            const auto type = t.getType();
            // A bad token ends the scan, but what was counted before it stays. For example "0 0 0
            // 1 k /DeviceRGB cs" followed by garbage still gives one CMYK and one RGB.
            if (type == QPDFTokenizer::tt_eof || type == QPDFTokenizer::tt_bad) return;
            if (type == QPDFTokenizer::tt_name) {
                NoteName(t.getValue(), f);
            } else if (type == QPDFTokenizer::tt_word) {
                const std::string& w = t.getValue();
                // Only the operators that imply a device space need naming here. Colours set
                // through cs or CS are counted by the space's name, either in the content or in
                // the resource objects.
                if (w == "rg" || w == "RG")
                    ++f.rgb;
                else if (w == "k" || w == "K")
                    ++f.cmyk;
                else if (w == "ID")
                    tokenizer.expectInlineImage(input);
            }
        }
    } catch (const std::exception&) {
    }
}

Families ScanFamilies(QPDF& snap, QPDFObjectHandle page)
{
    Families f;
    // The page's own content streams carry no key that marks them as content, so their ids are
    // collected first and recognised in the loop over all objects.
    std::set<QPDFObjGen> contents;
    QPDFObjectHandle c = page.getKey("/Contents");
    if (c.isStream()) contents.insert(c.getObjGen());
    if (c.isArray())
        for (QPDFObjectHandle s : c.aitems())
            if (s.isStream()) contents.insert(s.getObjGen());
    for (QPDFObjectHandle h : snap.getAllObjects()) {
        if (h.isStream()) {
            QPDFObjectHandle dict = h.getDict();
            ScanObject(dict, f);
            // A stream with /N and no /BBox is taken for a profile and counted by its number of
            // components: 4 adds one to CMYK, 3 one to RGB, and 1 (gray) nothing.
            QPDFObjectHandle n = dict.getKey("/N");
            if (n.isInteger() && !dict.hasKey("/BBox")) {
                // an ICC profile
                if (n.getIntValue() == 3) ++f.rgb;
                if (n.getIntValue() == 4) ++f.cmyk;
            }
            // A /BBox marks forms and tiling patterns, whose data is content. Other streams, such
            // as images and fonts, are judged by their dictionaries alone, so binary data is not
            // tokenized.
            if (dict.hasKey("/BBox") || contents.count(h.getObjGen())) ScanContent(h, f);
        } else {
            ScanObject(h, f);
            // Glyph procedures of Type 3 fonts are content too.
            QPDFObjectHandle procs = h.isDictionary() ? h.getKey("/CharProcs") : QPDFObjectHandle();
            if (procs.isDictionary())
                for (const auto& k : procs.getKeys())
                    if (procs.getKey(k).isStream()) ScanContent(procs.getKey(k), f);
        }
    }
    return f;
}

class SnapshotBuilder
{
public:
    SnapshotBuilder(IQZK_Page* page, IQZK_OCContext* context) : page_(page)
    {
        state_ = qzk::StateOf(page);
        source_ = qzk::HandleOf(page);
        // Without a context both callbacks stay null, and Build then keeps all annotations and
        // elements and copies the document's own optional-content settings.
        if (context) {
            CheckHr(context->GetCIVisibilityCallback(elements_.put()));
            CheckHr(context->GetAnnotsVisibilityCallback(annots_.put()));
            context_ = context;
        }
        LONG number = 0;
        CheckHr(page->GetNumber(&number));
        pageNumber_ = static_cast<std::uint32_t>(number);
    }

    std::string Build()
    {
        snap_ = std::make_shared<QPDF>();
        snap_->setSuppressWarnings(true);
        snap_->emptyPDF();
        QPDFObjectHandle p = snap_->copyForeignObject(source_);
        // The parent link belongs to the source's page tree; addPage sets the new one. Cutting it
        // also cuts off inherited attributes, which the loop below makes up for.
        p.removeKey("/Parent");
        QPDFPageObjectHelper sourcePage(source_);
        // These four keys may be inherited from page tree nodes. They are looked up on the source
        // page, where the ancestors still exist, and written onto the copy itself. A /MediaBox
        // that only the root node holds, for instance, ends up directly on the snapshot's page.
        for (const char* key : {"/Resources", "/MediaBox", "/CropBox", "/Rotate"}) {
            if (p.hasKey(key)) continue;
            QPDFObjectHandle v = sourcePage.getAttribute(key, false);
            if (!v.isNull()) p.replaceKey(key, CopyIn(*snap_, v));
        }
        // The snapshot's page tree was empty, so this becomes page 0, the one
        // RenderCache::Interpret loads.
        QPDFPageDocumentHelper(*snap_).addPage(QPDFPageObjectHelper(p), false);
        snapPage_ = p;
        // Filtering has to wait until the resources are in place, since FilterContent opens the
        // content with them, and must be finished before the writer runs.
        FilterAnnotations(p);
        if (elements_) FilterContent(p);
        WriteOptionalContent();

        QPDFWriter w(*snap_);
        w.setOutputMemory();
        // A fixed file identifier instead of one derived from time. Without it two snapshots of
        // the same page would differ in their bytes and RenderCache would never find a match.
        w.setStaticID(true);
        // Streams are written with the encoding they have: the bytes are read back at once in this
        // process, so compressing or recoding them would only cost time.
        w.setCompressStreams(false);
        w.setDecodeLevel(qpdf_dl_none);
        w.setObjectStreamMode(qpdf_o_disable);
        w.write();
        std::shared_ptr<Buffer> b = w.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
    }

    // After Build: the device families the snapshot paints with.
    Families PaintedFamilies() { return ScanFamilies(*snap_, snapPage_); }

private:
    // Annotations the callback answers 2 for are left out of the snapshot's /Annots.
    void FilterAnnotations(QPDFObjectHandle p)
    {
        QPDFObjectHandle annots = p.getKey("/Annots");
        if (!annots_ || !annots.isArray()) return;
        LONG count = 0;
        CheckHr(page_->GetAnnotCount(&count));
        QPDFObjectHandle kept = QPDFObjectHandle::newArray();
        // Relies on the page's annotation index i and entry i of the /Annots array meaning the
        // same annotation. The double bound guards against the two counts differing; entries past
        // the shorter one are not carried over.
        for (LONG i = 0; i < count && i < annots.getArrayNItems(); ++i) {
            ComPtr<IQZK_Annotation> a;
            CheckHr(page_->GetAnnot(i, a.put()));
            // An entry for which the page gives no annotation object keeps visibility 0 and
            // therefore stays in the snapshot.
            LONG visibility = 0;
            if (a) CheckHr(annots_->GetVisibility(page_, a.get(), 0, &visibility));
            if (visibility != 2) kept.appendItem(annots.getArrayItem(i));
        }
        p.replaceKey("/Annots", kept);
    }

    bool Visible(const std::vector<std::uint32_t>& path)
    {
        // Preset to visible, so a callback that succeeds without writing an answer hides nothing.
        VARIANT_BOOL visible = VARIANT_TRUE;
        CheckHr(elements_->IsVisible(path.data(), static_cast<std::uint32_t>(path.size()), nullptr,
                                     &visible));
        return visible != 0;
    }

    void FilterContent(QPDFObjectHandle p)
    {
        // The content model works on the snapshot, so removing elements and swapping forms never
        // touches the stored document.
        content_ = std::make_shared<qzk::ContentDocument>(snap_, qzs::MakeDocument(snap_), nullptr);
        QPDFObjectHandle resources = p.getKey("/Resources");
        // The new dictionary is attached to the page before use, so that the content model and
        // forms without resources of their own work with the dictionary the page really has.
        if (!resources.isDictionary()) {
            resources = QPDFObjectHandle::newDictionary();
            p.replaceKey("/Resources", resources);
        }
        ComPtr<IQZK_Content> c =
            content_->OpenContent(p.getKey("/Contents"), resources, qzk::kOwnerPage);
        qzk::ContentObject* co = qzk::AsContentObject(c.get());
        std::vector<std::uint32_t> path{pageNumber_};
        std::set<QPDFObjGen> enclosing;
        // With nothing hidden the copied /Contents stays as it is, which spares rewriting the
        // content and any change that could bring.
        if (!Filter(*co, path, resources, enclosing)) return;
        QPDFObjectHandle s = QPDFObjectHandle::newStream(snap_.get());
        co->WriteInto(s, false);
        p.replaceKey("/Contents", s);
    }

    // Leaves out the hidden elements of co (whose elements have paths path + [i]); true when
    // anything changed.  Forms are followed as the content walk follows them: not into a form
    // that is already being drawn further out, and no deeper than the walk goes.
    bool Filter(qzk::ContentObject& co, std::vector<std::uint32_t>& path,
                QPDFObjectHandle pageResources, std::set<QPDFObjGen>& enclosing)
    {
        // A copy of the list, holding references: the elements stay alive and keep their stored
        // indices however co changes.
        const std::vector<ComPtr<qzk::ElementObject>> items = co.Items();
        std::vector<LONG> hidden;
        bool changed = false;
        for (std::size_t i = 0; i < items.size(); ++i) {
            qzk::ElementObject* e = items[i].get();
            // The path gets one slot per level and loses it again below. On page number 3, {3, 7}
            // is element 7 of the page, and {3, 7, 0} the first element of the form drawn there.
            path.push_back(static_cast<std::uint32_t>(i));
            const int type = e->Type();
            if (type == qzk::kMarkBegin || type == qzk::kMarkEnd) {
                // kept whatever the callback says: they paint nothing
            } else if (!Visible(path)) {
                // Only noted here and removed after the loop, because removing at once would shift
                // the later elements and their paths. A hidden form goes as a whole; its inner
                // elements are not asked about.
                hidden.push_back(static_cast<LONG>(i));
            } else if (type == qzk::kForm &&
                       path.size() <= std::size_t(qz::limits::kMaxContentNesting)) {
                changed |= FilterForm(*e->AsResource(), path, pageResources, enclosing);
            }
            path.pop_back();
        }
        // Removes from the highest index down so that the remaining indices stay right. With 2 and
        // 5 hidden, taking 2 first would move element 5 to index 4.
        for (auto it = hidden.rbegin(); it != hidden.rend(); ++it)
            co.Remove(*it, 1);
        return changed || !hidden.empty();
    }

    bool FilterForm(qzk::ResourceElement& e, std::vector<std::uint32_t>& path,
                    QPDFObjectHandle pageResources, std::set<QPDFObjGen>& enclosing)
    {
        QPDFObjectHandle form = e.object;
        // The object id is what detects recursion below, so a form without one is drawn as stored.
        if (!form.isStream() || !form.isIndirect()) return false;
        const QPDFObjGen og = form.getObjGen();
        if (enclosing.count(og)) return false;
        QPDFObjectHandle dict = form.getDict();
        QPDFObjectHandle resources = dict.getKey("/Resources");
        // The fallback is the page's resources, also for a form nested in another form; the
        // enclosing form's own dictionary is not used.
        if (!resources.isDictionary()) resources = pageResources;
        ComPtr<IQZK_Content> c = content_->OpenContent(form, resources, qzk::kOwnerForm);
        qzk::ContentObject* fc = qzk::AsContentObject(c.get());
        // Content the model cannot break into elements is left whole.
        if (!fc || fc->Opaque()) return false;
        // The id is held only while this form's content is walked. A set of all forms seen would
        // wrongly skip a second, separate use of the same form, which has its own paths and may
        // hide other elements.
        enclosing.insert(og);
        const bool changed = Filter(*fc, path, pageResources, enclosing);
        enclosing.erase(og);
        if (!changed) return false;
        // This use draws a copy without the hidden elements.
        QPDFObjectHandle copy = QPDFObjectHandle::newStream(snap_.get());
        // The copy keeps matrix, bounding box, resources and the rest, but not the keys that
        // describe the old encoding and length: the serialized data is written unfiltered, and a
        // leftover /Filter would make it unreadable.
        QPDFObjectHandle copyDict = copy.getDict();
        for (const auto& k : dict.getKeys())
            if (k != "/Length" && k != "/Filter" && k != "/DecodeParms" && k != "/DL")
                copyDict.replaceKey(k, dict.getKey(k));
        copy.replaceStreamData(fc->Serialize(), QPDFObjectHandle::newNull(),
                               QPDFObjectHandle::newNull());
        // Points just this element at the copy. Returning true then makes the enclosing content
        // count as changed, so that it is rewritten with the new reference, up to the page.
        CheckHr(e.SetFormId(content_->IdOf(qzk::ResKind::Form, copy)));
        return true;
    }

    // The snapshot's optional-content configuration: the context's state of every group the
    // document lists (its own configuration when the render has no context).
    void WriteOptionalContent()
    {
        // Read from the source document, because copying a page does not bring along anything from
        // the document root.
        QPDFObjectHandle props = state_->Pdf().getRoot().getKey("/OCProperties");
        if (!props.isDictionary()) return;
        if (!context_) {
            snap_->getRoot().replaceKey("/OCProperties", CopyIn(*snap_, props));
            return;
        }
        QPDFObjectHandle groups = props.getKey("/OCGs");
        if (!groups.isArray()) return;
        QPDFObjectHandle ocgs = QPDFObjectHandle::newArray();
        QPDFObjectHandle off = QPDFObjectHandle::newArray();
        for (int i = 0, n = groups.getArrayNItems(); i < n; ++i) {
            QPDFObjectHandle g = groups.getArrayItem(i);
            // Membership is by reference, so a group that is not an indirect dictionary cannot be
            // matched with the content and is passed over.
            if (!g.isDictionary() || !g.isIndirect()) continue;
            LONG visible = 1;
            ComPtr<IQZS_Object> wrapped = state_->Wrap(g);
            CheckHr(context_->IsOCGroupVisible(wrapped.get(), &visible));
            // qpdf remembers what it has already copied from a document, so this gives the same
            // object that the page's content refers to. A separate copy would leave the states
            // without effect.
            QPDFObjectHandle copy = snap_->copyForeignObject(g);
            ocgs.appendItem(copy);
            if (!visible) off.appendItem(copy);
        }
        QPDFObjectHandle d = QPDFObjectHandle::newDictionary();
        // Everything is on unless listed in /OFF. With groups A and B and only B hidden, /OCGs is
        // [A B] and /OFF is [B]; the document's other configuration entries are not carried over.
        d.replaceKey("/BaseState", QPDFObjectHandle::newName("/ON"));
        d.replaceKey("/OFF", off);
        QPDFObjectHandle oc = QPDFObjectHandle::newDictionary();
        oc.replaceKey("/OCGs", ocgs);
        oc.replaceKey("/D", d);
        snap_->getRoot().replaceKey("/OCProperties", oc);
    }

    // Not counted as a reference: the page must outlive the builder.
    IQZK_Page* page_;
    qzk::DocState* state_ = nullptr;
    QPDFObjectHandle source_;
    std::uint32_t pageNumber_ = 0;
    ComPtr<IQZK_OCContext> context_;
    ComPtr<IQZK_CIVisibilityCallback> elements_;
    ComPtr<IQZK_AnnotsVisibilityCallback> annots_;
    std::shared_ptr<QPDF> snap_;
    QPDFObjectHandle snapPage_;
    std::shared_ptr<qzk::ContentDocument> content_;
};

// ------------------------------------------------------------------ MuPDF

void Quiet(void*, const char*) {}

// One snapshot opened and interpreted into a display list in page space.
struct Interpreted {
    // MuPDF reads from this memory without copying it, so its address must not change while doc is
    // open. Holding the string through a pointer keeps it fixed when an Interpreted is moved
    // within the deque; a short string moved directly would take its characters with it.
    std::unique_ptr<std::string> bytes;
    fz_document* doc = nullptr;
    fz_display_list* list = nullptr;
};

// The calling thread's MuPDF context and its last interpreted snapshots.
class RenderCache
{
public:
    RenderCache()
    {
        // Returns null on failure. The constructor does not throw; ThreadCache checks Context() on
        // each use.
        ctx_ = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
        if (ctx_) {
            fz_set_warning_callback(ctx_, Quiet, nullptr);
            fz_set_error_callback(ctx_, Quiet, nullptr);
        }
    }
    ~RenderCache()
    {
        // The lists and documents need the context to be released, so they go first.
        for (auto& e : entries_)
            Drop(e);
        if (ctx_) fz_drop_context(ctx_);
    }
    RenderCache(const RenderCache&) = delete;
    RenderCache& operator=(const RenderCache&) = delete;

    fz_context* Context() const { return ctx_; }

    void Clear()
    {
        for (auto& e : entries_)
            Drop(e);
        entries_.clear();
    }

    // The display list of bytes: a kept one, else a new one (kept for later renders).
    fz_display_list* ListFor(std::string bytes)
    {
        // Compares the full bytes, so a match is exact. A hit moves to the front, which keeps the
        // deque in order of last use. The returned list belongs to the cache and is valid until a
        // later ListFor or Clear on this thread.
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (*it->bytes == bytes) {
                Interpreted e = std::move(*it);
                entries_.erase(it);
                entries_.push_front(std::move(e));
                return entries_.front().list;
            }
        }
        Interpreted e;
        e.bytes = std::make_unique<std::string>(std::move(bytes));
        std::string error;
        if (!Interpret(e, error)) {
            // A failed interpretation can leave a document or a partly filled list behind.
            Drop(e);
            throw HostError(E_FAIL, "the page cannot be rendered: " + error);
        }
        entries_.push_front(std::move(e));
        std::size_t total = 0, kept = 0;
        // Finds how many entries from the front may stay. The newest stays whatever its size; an
        // older one only while the running total fits. With a new snapshot of 200 MiB and an old
        // one of 100 MiB the total is 300, over the limit of 256, so only the new one is kept.
        for (auto& x : entries_) {
            total += x.bytes->size();
            if (kept < kMaxEntries && (kept == 0 || total <= kMaxKeptBytes)) ++kept;
        }
        while (entries_.size() > kept) {
            Drop(entries_.back());
            entries_.pop_back();
        }
        return entries_.front().list;
    }

private:
    // Two snapshots alternate in the rasteriser's renders (the colour and the coverage render).
    static constexpr std::size_t kMaxEntries = 2;
    // 256 MiB, measured on the snapshot bytes alone; the memory of the documents and display lists
    // is not counted.
    static constexpr std::size_t kMaxKeptBytes = std::size_t(256) << 20;

    bool Interpret(Interpreted& e, std::string& error)
    {
        fz_context* ctx = ctx_;
        fz_stream* stm = nullptr;
        fz_page* page = nullptr;
        fz_device* dev = nullptr;
        bool ok = true;
        // fz_try is built on setjmp, so locals changed inside it and read afterwards must be
        // declared with fz_var, or their values could be lost when an error jumps out.
        fz_var(ok);
        fz_var(stm);
        fz_var(page);
        fz_var(dev);
        fz_try(ctx)
        {
            stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(e.bytes->data()),
                                 e.bytes->size());
            e.doc = reinterpret_cast<fz_document*>(pdf_open_document_with_stream(ctx, stm));
            page = fz_load_page(ctx, e.doc, 0);
            fz_rect mediabox;
            fz_matrix pageCtm;
            pdf_page_transform(ctx, reinterpret_cast<pdf_page*>(page), &mediabox, &pageCtm);
            // An infinite rectangle, since the list is made before it is known which area will be
            // drawn; later renders of other areas use the same list.
            e.list = fz_new_display_list(ctx, fz_infinite_rect);
            dev = fz_new_list_device(ctx, e.list);
            // The list holds the page in its own space: the page transform undone.
            pdf_run_page_with_usage(ctx, reinterpret_cast<pdf_page*>(page), dev,
                                    fz_invert_matrix(pageCtm), "View", nullptr);
            // Closing completes the list and can itself fail, so it belongs inside the try;
            // dropping an unclosed device is only for the error path.
            fz_close_device(ctx, dev);
        }
        fz_always(ctx)
        {
            // The drop functions accept null, so this works at whatever step an error occurred.
            // The document holds its own reference to the stream.
            fz_drop_device(ctx, dev);
            fz_drop_page(ctx, page);
            fz_drop_stream(ctx, stm);
        }
        fz_catch(ctx)
        {
            ok = false;
            error = fz_caught_message(ctx);
        }
        return ok;
    }

    void Drop(Interpreted& e)
    {
        // Called before the entry's bytes are freed, because the open document still refers to
        // them. Clearing the pointers makes a second call harmless.
        if (e.list) fz_drop_display_list(ctx_, e.list);
        if (e.doc) fz_drop_document(ctx_, e.doc);
        e.list = nullptr;
        e.doc = nullptr;
    }

    fz_context* ctx_ = nullptr;
    std::deque<Interpreted> entries_;
};

// Lets ReleaseThreadRenderCache reach the cache without creating one, and a MuPDF context with it,
// on a thread that has never rendered.
thread_local RenderCache* threadCache = nullptr;

RenderCache& ThreadCache()
{
    thread_local RenderCache cache;
    if (!cache.Context()) throw HostError(E_OUTOFMEMORY, "the renderer cannot start");
    threadCache = &cache;
    return cache;
}

bool Cancelled(IProgressMon* progress)
{
    if (!progress) return false;
    VARIANT_BOOL cancelled = VARIANT_FALSE;
    // A monitor that fails to answer counts as not cancelled.
    return SUCCEEDED(progress->IsCanceled(&cancelled)) && cancelled != 0;
}

// Device CMYK drawn through the document's CMYK output-intent profile: MuPDF (built here without
// colour management) draws into CMYK pixels, which lcms2 takes through the intent's profile to
// the host's default RGB or gray profile.
class IntentOutput
{
public:
    IntentOutput(const std::vector<BYTE>& cmyk, int format)
    {
        const LONG family = format == 0 ? QZK_FAMILY_GRAY : QZK_FAMILY_RGB;
        const std::vector<BYTE> target = qzk::DefaultProfileBytes(family);
        // A context of its own confines the silent error handler to this object instead of
        // changing it for the whole process.
        ctx_ = cmsCreateContext(nullptr, nullptr);
        if (!ctx_) throw HostError(E_OUTOFMEMORY, "the renderer cannot make a colour context");
        cmsSetLogErrorHandlerTHR(ctx_, [](cmsContext, cmsUInt32Number, const char*) {});
        cmsHPROFILE in = cmsOpenProfileFromMemTHR(ctx_, cmyk.data(), cmsUInt32Number(cmyk.size()));
        // With no default profile out stays null, no transform is made, and the constructor ends
        // in the error below.
        cmsHPROFILE out = target.empty() ? nullptr
                                         : cmsOpenProfileFromMemTHR(ctx_, target.data(),
                                                                    cmsUInt32Number(target.size()));
        if (in && out)
            xf_ = cmsCreateTransformTHR(ctx_, in, format == 5 ? TYPE_CMYKA_8 : TYPE_CMYK_8, out,
                                        format == 0   ? TYPE_GRAY_8
                                        : format == 5 ? TYPE_BGRA_8
                                                      : TYPE_BGR_8,
                                        INTENT_RELATIVE_COLORIMETRIC,
                                        cmsFLAGS_NOCACHE | (format == 5 ? cmsFLAGS_COPY_ALPHA : 0));
        // The transform does not need the profiles once it has been created.
        if (in) cmsCloseProfile(in);
        if (out) cmsCloseProfile(out);
        if (!xf_) {
            // The destructor does not run when a constructor throws, so the context is released by
            // hand.
            cmsDeleteContext(ctx_);
            throw HostError(E_FAIL, "the renderer cannot use the output intent's profile");
        }
    }
    ~IntentOutput()
    {
        cmsDeleteTransform(xf_);
        cmsDeleteContext(ctx_);
    }
    IntentOutput(const IntentOutput&) = delete;
    IntentOutput& operator=(const IntentOutput&) = delete;

    // Converts one row of w CMYK pixels (with coverage, premultiplied, for format 5).
    void Row(BYTE* cmyk, BYTE* out, int w, int format) const
    {
        // MuPDF stores colour multiplied by coverage, while the profile conversion needs the plain
        // colour. The division is done in place with rounding: a value of 64 at coverage 128
        // becomes (64 * 255 + 64) / 128 = 128. Coverage 0 has no colour to recover and 255 needs
        // no change.
        if (format == 5) {
            for (int x = 0; x < w; ++x) {
                BYTE* p = cmyk + 5 * x;
                const unsigned a = p[4];
                if (a == 0 || a == 255) continue;
                for (int c = 0; c < 4; ++c)
                    p[c] = BYTE(std::min(255u, (p[c] * 255u + a / 2) / a));
            }
        }
        // For format 5 the transform also copies the coverage byte across, so the output is
        // already in its final, not premultiplied form.
        cmsDoTransform(xf_, cmyk, out, cmsUInt32Number(w));
    }

private:
    cmsContext ctx_ = nullptr;
    cmsHTRANSFORM xf_ = nullptr;
};

// Draws rows [top, top + rows) of the area; false with error set when MuPDF fails.  With an
// intent, the band is drawn in CMYK and converted through it.
bool DrawBand(fz_context* ctx, fz_display_list* list, fz_matrix m, BYTE* row0, LONG stride,
              int format, int x, int y, int w, int rows, const IntentOutput* intent,
              std::string& error)
{
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    bool ok = true;
    fz_var(ok);
    fz_var(pix);
    fz_var(dev);
    fz_try(ctx)
    {
        const int alpha = format == 5 ? 1 : 0;
        // With an intent MuPDF gets its own CMYK pixels, converted further down. Otherwise the
        // pixmap lies directly over the caller's rows with the caller's stride, and drawing writes
        // straight into the buffer.
        if (intent)
            pix = fz_new_pixmap(ctx, fz_device_cmyk(ctx), w, rows, nullptr, alpha);
        else
            pix =
                fz_new_pixmap_with_data(ctx, format == 0 ? fz_device_gray(ctx) : fz_device_bgr(ctx),
                                        w, rows, nullptr, alpha, stride, row0);
        // Places the pixmap at the band's position in the area's coordinates, so each band uses
        // the same matrix and shows its own slice of the page.
        pix->x = x;
        pix->y = y;
        // The value 255 means white for CMYK too: MuPDF treats that space separately and clears it
        // to no ink rather than to full ink.
        if (alpha)
            fz_clear_pixmap(ctx, pix);
        else
            fz_clear_pixmap_with_value(ctx, pix, 255);
        dev = fz_new_draw_device(ctx, fz_identity, pix);
        fz_run_display_list(ctx, list, dev, m, fz_rect_from_irect(fz_pixmap_bbox(ctx, pix)),
                            nullptr);
        // Drawing is complete only once the device is closed, so the samples may not be read
        // before this.
        fz_close_device(ctx, dev);
        if (intent) {
            unsigned char* samples = fz_pixmap_samples(ctx, pix);
            const std::ptrdiff_t pixStride = fz_pixmap_stride(ctx, pix);
            for (int r = 0; r < rows; ++r)
                intent->Row(samples + r * pixStride, row0 + std::ptrdiff_t(r) * stride, w, format);
        }
    }
    fz_always(ctx)
    {
        fz_drop_device(ctx, dev);
        fz_drop_pixmap(ctx, pix);
    }
    fz_catch(ctx)
    {
        ok = false;
        error = fz_caught_message(ctx);
    }
    return ok;
}

// Refusals reach the caller in two ways: a null pointer or a cancelled render as a returned code,
// other errors as a thrown HostError. The render parameters are accepted but not used.
HRESULT DrawPage(IQZK_Page* page, BYTE* buffer, LONG stride, LONG format, const LONG area[4],
                 const double matrix[6], IQZK_RenderParams*, IQZK_OCContext* context,
                 IProgressMon* progress)
{
    if (!buffer || !area || !matrix) return E_POINTER;
    if (format != 0 && format != 1 && format != 5)
        throw HostError(E_INVALIDARG, "DrawToBuffer: pixel format " + std::to_string(format) +
                                          " is not 0, 1 or 5");
    // Widened before subtracting, since the difference of two LONG values can exceed a LONG.
    const std::int64_t w = std::int64_t(area[2]) - area[0];
    const std::int64_t h = std::int64_t(area[3]) - area[1];
    const std::int64_t n = format == 0 ? 1 : format == 1 ? 3 : 4;
    if (w <= 0 || h <= 0) throw HostError(E_INVALIDARG, "DrawToBuffer: the area is empty");
    // Also turns away zero and negative strides, because w * n is positive here; the unsigned
    // multiplication that follows depends on that. A format 5 area 100 pixels wide needs at least
    // 400.
    if (std::int64_t(stride) < w * n)
        throw HostError(E_INVALIDARG, "DrawToBuffer: the stride is shorter than a row");
    if (std::uint64_t(stride) * std::uint64_t(h) > qz::limits::kMaxRasterBytes)
        throw HostError(E_OUTOFMEMORY, "DrawToBuffer: the area is larger than a render may be");
    for (int i = 0; i < 6; ++i)
        if (!std::isfinite(matrix[i]))
            throw HostError(E_INVALIDARG, "DrawToBuffer: the matrix is not finite");
    if (Cancelled(progress)) return E_CANCELLED;

    // The builder is kept after Build because PaintedFamilies scans the snapshot document it
    // holds.
    SnapshotBuilder builder(page, context);
    std::string bytes = builder.Build();
    // A page that paints in device CMYK more than in RGB, of a document whose output intent has
    // a CMYK profile, is drawn through that profile, as a viewer simulating the intent draws it
    // (its RGB, if any, goes to CMYK by formula first); other pages are drawn in RGB (their CMYK
    // by formula).
    std::unique_ptr<IntentOutput> intent;
    const qzk::DeviceProfiles intents = qzk::StateOf(page)->Content().OutputIntentProfiles();
    if (intents.cmyk && !intents.cmyk->empty()) {
        // The scan goes through the whole snapshot, so it is made only when there is a CMYK
        // profile to use.
        const Families painted = builder.PaintedFamilies();
        // A tie, including a page that names neither family, goes to RGB.
        if (painted.cmyk > painted.rgb)
            intent = std::make_unique<IntentOutput>(*intents.cmyk, int(format));
    }
    RenderCache& cache = ThreadCache();
    fz_context* ctx = cache.Context();
    fz_display_list* list = cache.ListFor(std::move(bytes));
    const fz_matrix m = fz_make_matrix(float(matrix[0]), float(matrix[1]), float(matrix[2]),
                                       float(matrix[3]), float(matrix[4]), float(matrix[5]));

    // Bands of about a million pixels: the monitor is asked between them.
    const std::int64_t bandRows = std::max<std::int64_t>(1, (std::int64_t(1) << 20) / w);
    // At a width of 1000 a band has 1048576 / 1000 = 1048 rows, so 3000 rows are drawn as 1048,
    // 1048 and 904. Areas wider than 1048576 pixels go one row at a time.
    for (std::int64_t top = 0; top < h; top += bandRows) {
        // The first band skips the question, as the monitor was already asked before the snapshot
        // was built.
        if (top > 0 && Cancelled(progress)) return E_CANCELLED;
        const std::int64_t rows = std::min(bandRows, h - top);
        std::string error;
        if (!DrawBand(ctx, list, m, buffer + top * stride, stride, int(format), int(area[0]),
                      int(area[1] + top), int(w), int(rows), intent.get(), error))
            throw HostError(E_FAIL, "the page cannot be rendered: " + error);
    }
    // Skipped with an intent, where IntentOutput::Row has already divided by the coverage; doing
    // it twice would make partly covered pixels too bright.
    if (format == 5 && !intent) {
        // Colour with coverage, not premultiplied.
        for (std::int64_t r = 0; r < h; ++r) {
            BYTE* p = buffer + r * stride;
            for (std::int64_t x = 0; x < w; ++x, p += 4) {
                // Coverage is the fourth byte. A blue of 50 at coverage 100 becomes (50 * 255 +
                // 50) / 100 = 128; the cap at 255 catches a colour that rounding left above its
                // coverage.
                const unsigned a = p[3];
                if (a == 0 || a == 255) continue;
                for (int c = 0; c < 3; ++c)
                    p[c] = BYTE(std::min(255u, (p[c] * 255u + a / 2) / a));
            }
        }
    }
    return S_OK;
}

} // namespace

void ReleaseThreadRenderCache()
{
    // Affects the calling thread only and keeps its MuPDF context, so the next render need not
    // start one again.
    if (threadCache) threadCache->Clear();
}

void InstallRenderHooks()
{
    static std::once_flag once;
    // The guard makes repeated and concurrent calls harmless: the hook is written a single time.
    std::call_once(once, [] { qzk::Hooks().drawPage = DrawPage; });
}

} // namespace qzrender
