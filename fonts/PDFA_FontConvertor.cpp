/*
 * Brings the fonts of text elements into shape for conversion and collects what the checks find
 * about them. Convert gathers font aliases on its first call; ConvertElement then resolves an
 * element's font, records its character codes, replaces the font or splits its shared
 * dictionaries, and ends in CheckElement. fontRecords_, keyed by font id, carries knowledge from
 * one element to the next, while currentFont_, currentProgram_, elementCodes_ and newCodes_
 * describe the element in hand and have to be set before the replacing steps read them.
 * OnContentEnd drops what was kept for one content, and Finish has to run after the contents are
 * written back.
 */
#include "fonts/PDFA_FontConvertor.h"

#include <algorithm>
#include <vector>

#include "core/CConfig.h"
#include "core/ContentIterator.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/LeveledConverter.h"
#include "core/MessageTemplate.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PDFHelpers.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "fontdict/FF_Font.h"
#include "fontdict/FontDictQueries.h"
#include "fontdict/PDFA_FontMetrics.h"
#include "fonts/FontConversionResult.h"
#include "fonts/PDFA_SystemFontResLocator.h"
#include "fonts/ReplacedFonts.h"
#include "platform/bstr.h"

namespace
{

// The COM identity of an object (the pointer IUnknown answers), for identity-keyed maps.
ComPtr<IUnknown> IdentityOf(IUnknown* object)
{
    // COM promises the same pointer for every IUnknown query on one object, while its other
    // interface pointers may differ, so only this one is fit for comparing. A null object gives a
    // null identity.
    ComPtr<IUnknown> id;
    if (object) object->QueryInterface(qz::iid_of<IUnknown>(), reinterpret_cast<void**>(id.put()));
    return id;
}

ComPtr<IQZS_Object> FontDict(IQZK_Font* font)
{
    ComPtr<IQZS_Object> dict;
    if (font) CheckHr(font->GetObject(dict.put()));
    return dict;
}

// The single element of a DescendantFonts array, or null when there is not exactly one.
ComPtr<IQZS_Object> SingleDescendant(IQZS_Object* fontDict)
{
    // A font without the array also ends here, so callers can use this one test to tell whether
    // there is a descendant to treat.
    ComPtr<IQZS_Object> array;
    if (!fontDict || FAILED(fontDict->Get(PdfNameAtom("DescendantFonts"), array.put())) || !array ||
        CosObj(array).Type() != QZS_ARRAY)
        return nullptr;
    int n = 0;
    CheckHr(array->GetCount(&n));
    if (n != 1) return nullptr;
    ComPtr<IQZS_Object> d;
    CheckHr(array->GetItem(0, d.put()));
    return CosObj(d).Type() == QZS_DICTIONARY ? d : nullptr;
}

// Merges codes (ascending, each once) into the ascending, duplicate-free list of new codes.
void AddNewCodes(std::vector<std::uint16_t>& list, const std::vector<std::uint16_t>& codes)
{
    if (codes.empty()) return;
    const std::size_t before = list.size();
    list.insert(list.end(), codes.begin(), codes.end());
    // Nothing to merge with: the codes already have the order and uniqueness the list needs.
    if (before == 0) return;
    // Both halves must be ascending for the merge. A list of 3, 7 joined by 5, 7 stands as 3, 7,
    // 5, 7, merges to 3, 5, 7, 7, and loses the repeat in the next step.
    std::inplace_merge(list.begin(), list.begin() + std::ptrdiff_t(before), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

// Sets the message of a status id as the progress text (when the id names a non-empty text).
void SetStatusById(CConfig* context, ATOM32 id)
{
    // The text is found in two steps, id to name and name to text; if either comes back empty, the
    // progress text stays as it was.
    Bstr name;
    CheckHr(context->app->IDToStr(id, name.put()));
    if (name.empty()) return;
    Bstr text;
    CheckHr(context->app->GetStringByName(name.get(), text.put()));
    if (!text.empty()) CheckHr(context->progress->SetText(text.get()));
}

} // namespace

FontRecord::~FontRecord()
{
    // The metrics read the program: drop them first.
    metrics.reset();
    program.reset();
}

// ------------------------------------------------------------------ gathering callback

CFontEnumCallback::CFontEnumCallback(IProgressMon* progress) : progress_(progress) {}

CFontEnumCallback::~CFontEnumCallback() = default;

// Keeps one dictionary for each distinct content and notes other ids with an equal dictionary as
// aliases. If ids 4, 9 and 12 have equal dictionaries and 4 comes first, the result is 9 to 4 and
// 12 to 4: a target is an id whose dictionary was kept, so one look-up resolves an alias.
HRESULT CFontEnumCallback::OnFont(IQZK_Font* font, VARIANT_BOOL* stop)
{
    if (!stop) return E_INVALIDARG;
    *stop = VARIANT_FALSE;
    // The caller reaches this method through a COM interface, where C++ exceptions must not pass,
    // so the handlers below turn them into result codes.
    try {
        if (progress_) {
            VARIANT_BOOL canceled = VARIANT_FALSE;
            if (SUCCEEDED(progress_->IsCanceled(&canceled)) && canceled) {
                *stop = VARIANT_TRUE;
                return S_OK;
            }
        }
        if (!font) return S_OK;
        ComPtr<IQZS_Object> dict;
        ComPtr<IQZK_Document> doc;
        font->GetObject(dict.put());
        font->GetDocument(doc.put());
        // The results of the two calls above are not tested themselves; a pointer left null tells
        // of the failure.
        if (!dict || !doc) return E_INVALIDARG;
        LONG id = 0;
        CheckHr(doc->GetResourceId(dict.get(), &id));
        if (!dictionaries_.count(id)) {
            bool aliased = false;
            for (const auto& [key, other] : dictionaries_) {
                int cmp = 1;
                if (SUCCEEDED(dict->Compare(other.get(), &cmp)) && cmp == 0) {
                    aliases_[id] = key;
                    aliased = true;
                    break;
                }
            }
            if (!aliased) dictionaries_[id] = dict;
        }
        // Reached for a kept, an aliased and a repeated id alike, since each visit has asked for
        // the id anew. The maps go on using the number as a key.
        doc->ReleaseResource(id);
        return S_OK;
    } catch (const _com_error& e) {
        return e.Error();
    } catch (...) {
        return E_FAIL;
    }
}

// ------------------------------------------------------------------ converter

PDFA_FontConvertor::PDFA_FontConvertor(CConfig* context, int id) : CBaseConverter(context, id) {}

PDFA_FontConvertor::~PDFA_FontConvertor()
{
    currentFont_ = nullptr;
    currentElement_ = nullptr;
    markedContentProperties_ = nullptr;
    fontRecords_.clear();
}

bool PDFA_FontConvertor::Finish()
{
    markedContentProperties_ = nullptr;
    // This result is what Finish returns; retiring the old fonts below does not change it.
    const bool result = FinishFonts();
    // The contents are written back by now: entries of replaced fonts that no content shows
    // text in any more are retired, so that no validator examines a font nothing uses.
    std::map<int, ComPtr<IQZS_Object>> replacements;
    for (const auto& [id, record] : fontRecords_) {
        if (!record->replaced || !record->replacement) continue;
        ComPtr<IQZS_Object> old = FontDict(record->font.get());
        ComPtr<IQZS_Object> now = FontDict(record->replacement.get());
        int number = 0;
        if (old) CheckHr(old->GetObjectNumber(&number));
        // Old fonts are named by object number, so one whose dictionary reports 0 cannot be
        // listed. The number also stays 0 when the old font has no dictionary.
        if (number != 0 && now) replacements[number] = now;
    }
    if (ComPtr<IQZK_Document> doc = GetDocument())
        RetireReplacedFonts(doc.get(), GetContext(), replacements);
    return result;
}

bool PDFA_FontConvertor::OnContentEnd(IUnknown*)
{
    markedContentProperties_ = nullptr;
    // Aliased ids are released here and not at the element that was redirected, because later
    // elements of the same content may still name them. The set makes it one release for each id,
    // however many elements used it.
    if (!pageAliases_.empty()) {
        if (ComPtr<IQZK_Document> doc = GetDocument())
            for (std::int32_t id : pageAliases_)
                doc->ReleaseResource(id);
    }
    pageAliases_.clear();
    pageClips_.clear();
    return true;
}

void PDFA_FontConvertor::GatherFonts()
{
    CConfig* context = GetContext();
    // Both the status text here and RestorePageStatus at the end use app and progress without
    // testing them, so this flag has to guard both calls.
    const bool status = context && context->progress && context->app;
    if (status) SetStatusById(context, StringId("pdfa.status.proc.gatherfont"));
    // Cleared before the gathering starts, so a failure there is not repeated for each element
    // that follows.
    firstCall_ = false;
    try {
        ComPtr<IQZK_Document> doc = GetDocument();
        if (doc) {
            ComPtr<IQZK_Pages> pages;
            CheckHr(doc->GetPages(pages.put()));
            LONG n = 0;
            if (pages) CheckHr(pages->GetCount(&n));
            ComPtr<CFontEnumCallback> callback(
                new CFontEnumCallback(context ? context->progress.get() : nullptr));
            // Pages count from 0, so a document of five pages is walked from 0 to 4. Any result
            // other than plain S_OK leaves the alias map as it was.
            if (doc->EnumFonts(callback.get(), 0, n - 1, 0) == S_OK)
                aliasIds_ = callback->Aliases();
        }
    } catch (...) {
        // Gathering only finds aliases: without them every identifier keeps its own record.
        aliasIds_.clear();
    }
    if (status) RestorePageStatus();
}

// Puts a page text back once gathering is over. A file title is looked up only in the files run
// mode, and having one decides which of two texts is used; only the titled text receives a second
// parameter. The caller must have made sure of context, app and progress.
void PDFA_FontConvertor::RestorePageStatus()
{
    CConfig* context = GetContext();
    LONG mode = 0;
    CheckHr(context->app->GetRunMode(&mode));
    Bstr title;
    ComPtr<IQZK_Document> doc = GetDocument();
    if ((mode & QZW_RUNMODE_MASK) == QZW_RUNMODE_FILES && doc)
        GetDocumentFileTitle(doc.get(), title);
    const bool titled = !title.empty();
    Bstr text;
    CheckHr(context->app->GetString(titled ? StringId("pdfa.status.proc.tools.cnvPage")
                                           : StringId("pdfa.status.proc.cnvPage"),
                                    text.put()));
    if (text.empty()) return;
    MessageTemplate page(text.str());
    page.SetParamInt(1, 1);
    if (titled) page.SetParam(2, title.str());
    CheckHr(context->progress->SetText(page.GetText().c_str()));
}

bool PDFA_FontConvertor::Convert(IUnknown* object)
{
    // The aliases must be known before the first element is handled, because they decide which
    // font record its codes go to.
    if (firstCall_) GatherFonts();
    ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
    if (!element) return false;
    return ConvertElement(element.get());
}

bool PDFA_FontConvertor::ConvertElement(IQZK_Element* element)
{
    CConfig* context = GetContext();
    LeveledConverter* parent = GetParent();

    // Text that is part of a clip: once per clip and page.
    ComPtr<IQZK_DrawState> drawState;
    if (SUCCEEDED(element->GetDrawState(drawState.put())) && drawState) {
        ComPtr<IQZK_Element> clip;
        // The insertion succeeds only the first time a clip is met. It comes before the members
        // are visited, so a member drawn under the same clip does not descend into it again.
        if (SUCCEEDED(drawState->GetClip(clip.put())) && clip &&
            pageClips_.insert(clip.get()).second) {
            // The set identifies a clip by its address. Holding a reference keeps that address
            // from being reused for another clip, which would then be passed over as already done.
            identityKeepAlive_.push_back(ComPtr<IUnknown>(clip.get()));
            ComPtr<IQZK_ElementList> members;
            if (SUCCEEDED(clip->GetElements(members.put())) && members) {
                LONG n = 0;
                CheckHr(members->GetCount(&n));
                for (LONG i = 0; i < n; ++i) {
                    ComPtr<IQZK_Element> member;
                    CheckHr(members->GetItem(i, member.put()));
                    LONG type = -1;
                    if (member) CheckHr(member->GetType(&type));
                    if (type != QZK_ELEMENT_TEXT) continue;
                    inClipText_ = true;
                    const bool ok = ConvertElement(member.get());
                    // Reset before the result is tested, so that the early return below cannot
                    // leave the flag set for later elements.
                    inClipText_ = false;
                    if (!ok) return false;
                }
            }
        }
    }

    LONG type = -1;
    CheckHr(element->GetType(&type));

    // The property dictionary of the enclosing marked content (ActualText of the Unicode check).
    if (parent && parent->GetLevel() == kLevelElement) {
        ComPtr<IQZK_Element> begin;
        // Only the success of this query matters; the returned element is not used. Properties
        // that were found stay in force for the following elements until others replace them, a
        // mark ends or the content ends.
        if (SUCCEEDED(element->GetMarkedContent(begin.put()))) {
            ComPtr<IQZS_Object> properties;
            if (SUCCEEDED(element->GetProperties(-1, properties.put())) && properties)
                markedContentProperties_ = properties;
        }
    }
    if (type == QZK_ELEMENT_MARK_END) markedContentProperties_ = nullptr;
    // Other elements stop here, but not earlier: a path clipped by text has had the fonts of its
    // clip handled by now.
    if (type != QZK_ELEMENT_TEXT) return true;

    ContentIterator* walk = parent ? parent->GetContentIterator() : nullptr;
    LONG count = 0;
    CheckHr(element->GetCharCount(&count));
    // Empty clip text is left alone: the walk's current element is then the clipped element.
    if (count == 0 && walk && !inClipText_) {
        if (context && context->report)
            context->report->AddMessage(StringId("pdfa.msg.fix.remove_empty_text"), ReportParams{},
                                        kSeverityFix, kObjectElement, -1);
        // The element is gone from the content after this call, so the method returns without
        // touching it again.
        walk->RemoveCurrentElement();
        return true;
    }

    ComPtr<IQZK_TextState> textState;
    CheckHr(element->GetTextState(textState.put()));
    if (!textState) return true;
    LONG u = 0;
    CheckHr(textState->GetFontId(&u));
    bool refonted = false;
    // Equal fonts are brought together under one id, so their codes gather in a single record.
    // With an alias from 9 to 4, text using 9 goes on as 4, and 9 is remembered for release at the
    // end of the content.
    if (auto it = aliasIds_.find(u); it != aliasIds_.end()) {
        CheckHr(textState->SetFontId(it->second));
        pageAliases_.insert(u);
        u = it->second;
        refonted = true;
    }
    ComPtr<IQZK_Document> doc = GetDocument();
    if (!doc) return false;
    currentFont_ = nullptr;
    CheckHr(doc->GetFont(u, currentFont_.put()));
    // The changed text state is given back to the element only when the font behind the new id
    // could be fetched.
    if (refonted && currentFont_) {
        CheckHr(textState->SetFont(currentFont_.get()));
        CheckHr(element->SetTextState(textState.get()));
    }
    if (!currentFont_ || !IsValidFontObject(currentFont_.get())) {
        ReportMessage(StringId("pdfa.msg.err.invalidfontobject"), kSeverityError, kObjectElement);
        return false;
    }

    // A negative count is taken as zero; converted to an unsigned size, it would ask for an
    // enormous vector.
    elementCodes_.assign(std::size_t(count > 0 ? count : 0), 0);
    if (count > 0) CheckHr(element->GetCharCodes(elementCodes_.data()));
    // Codes 66, 65, 66 become 65, 66. AddNewCodes relies on this ascending form without repeats.
    std::sort(elementCodes_.begin(), elementCodes_.end());
    elementCodes_.erase(std::unique(elementCodes_.begin(), elementCodes_.end()),
                        elementCodes_.end());
    currentElement_ = ComPtr<IQZK_Element>(element);
    LONG mode = 0;
    CheckHr(textState->GetRenderMode(&mode));
    renderMode_ = mode;
    // Emptied once for each element and not inside EnsureFontRecord, because a replacement calls
    // that method a second time for the same element and its new codes are to join those of the
    // first call.
    newCodes_.clear();
    EnsureFontRecord(u);

    // Fonts that need substitution or conversion are replaced in the text; a font that keeps
    // its dictionaries gets them split from other fonts that share them.
    const ConverterParams* params = context ? context->settings.get() : nullptr;
    const std::int32_t part = params ? params->part : 2;
    // ReplaceFont overwrites u with the id of the new font, while the width compensation needs the
    // former id as well.
    const std::int32_t oldId = u;
    std::uint32_t fixes = 0;
    bool replaced = false;
    // A font object answers for one dictionary: once it is kept and its dictionaries are its
    // own, the two steps below would find it so again.
    ComPtr<IUnknown> fontObject = IdentityOf(currentFont_.get());
    // An entry counts only while the id still leads to the same font object and the same loaded
    // program. If either has changed, the full path below is taken again. Nothing is changed on
    // this short path, so no fixes are passed on.
    if (auto settled = settledFonts_.find(u); settled != settledFonts_.end() &&
                                              settled->second.font == fontObject.get() &&
                                              settled->second.program == currentProgram_) {
        return CheckElement(element, u, oldId, 0);
    }
    // The font's dictionary, asked for once: both steps below key their memory on it.
    ComPtr<IQZS_Object> dict = FontDict(currentFont_.get());
    ComPtr<IUnknown> dictId = IdentityOf(dict.get());
    bool converted = false; // a conversion was tried (its answer is not remembered)
    // The context is tested first because NeedsConversion uses it without a test of its own.
    if (context && NeedsConversion(u, dictId.get(), part, params ? params->conformance : 0)) {
        converted = true;
        FontConversionResult result;
        ComPtr<IQZK_Font> replacement = ConvertFont(context->translator, u, currentProgram_,
                                                    context->fontLocator, result, part);
        // A conversion may give no font, the same font or another one, and only another one is put
        // into the text. Identities are compared because two pointers to one font need not be
        // equal.
        if (replacement && IdentityOf(replacement.get()) != IdentityOf(currentFont_.get())) {
            replaced = true;
            fixes = ReplaceFont(element, textState.get(), replacement, oldId, result, &u);
        } else {
            // A conversion that keeps the font may have given it another dictionary.
            dict = FontDict(currentFont_.get());
            dictId = IdentityOf(dict.get());
        }
    }
    // After a replacement, dict and dictId still belong to the old font while u names the new one.
    // Splitting with that mixture would record the wrong dictionary under the new id.
    if (!replaced) SplitSharedDictionaries(u, dict.get(), dictId.get());
    if (context && !replaced && !converted) {
        // A font whose conversion was tried but which stayed in place is not entered, so the next
        // element that uses it goes through the question again. The reference added below keeps
        // the stored address from being reused.
        settledFonts_[u] = {fontObject.get(), currentProgram_};
        identityKeepAlive_.push_back(fontObject);
    }
    return CheckElement(element, u, oldId, fixes);
}

// Runs the checks on one element and adds their bits to the record of its font. The ids u and
// oldId differ only if the font was just replaced, and fixes holds what that replacement did.
bool PDFA_FontConvertor::CheckElement(IQZK_Element* element, std::int32_t u, std::int32_t oldId,
                                      std::uint32_t fixes)
{
    CConfig* context = GetContext();
    std::uint32_t bits = 0;
    const ConverterParams* settings = context ? context->settings.get() : nullptr;
    const bool pdfx = settings && settings->mode == kModePDFX;
    // Text in render mode 3 skips the checks, unless the mode is kModePDFX with a pdfxStandard
    // other than 3. When they are skipped, bits stays 0 but the fixes are still recorded.
    if (renderMode_ != 3 || (pdfx && settings->pdfxStandard != 3)) {
        const std::uint32_t f = CheckWidths(u);
        // A font that was just substituted gets its widths compensated even if CheckWidths found
        // nothing, since the fix bit alone is enough.
        if ((f & kFontFindingWidths) || (fixes & kFontFixEmbedded))
            CompensateWidths(element, u, oldId);
        const std::uint32_t g = CheckUnembedded(u);
        // Text of a font that is still not embedded (no substitute was found) becomes an image
        // when the settings allow it; a clip's text keeps its font (an image cannot clip).
        if (((f | g) & kFontFindingUnembedded) && !inClipText_ && settings &&
            settings->rasterizeOnError && RasteriseText(element, u))
            return true;
        // C++ does not fix the order in which the operands of | are evaluated, so these two checks
        // must not depend on one another.
        bits = f | g | CheckUnicode(u) | CheckGlyphs(u);
    }
    if (auto it = fontRecords_.find(u); it != fontRecords_.end()) {
        // Bits are only added: findings 1 from one element and 4 from the next leave 5, so the
        // record sums up all the text seen in this font.
        it->second->findings |= bits;
        it->second->fixes |= fixes;
    }
    return true;
}

// A true answer means that the element is no longer text, and CheckElement then stops at once. A
// false answer lets the remaining checks go on with the text.
bool PDFA_FontConvertor::RasteriseText(IQZK_Element* element, std::int32_t fontId)
{
    LeveledConverter* parent = GetParent();
    ContentIterator* walk = parent ? parent->GetContentIterator() : nullptr;
    // Without a walk there is no current element to exchange or remove.
    if (!walk) return false;
    bool status = true;
    bool replaced = false;
    try {
        replaced = RunRasterizeElement(GetContext(), GetDocument().get(), element, walk, status);
    } catch (const _com_error&) {
        // The rasteriser leaves the element as it was: the checks go on without it.
        return false;
    }
    if (!replaced && status) return false;
    // Text that covers no pixel at the resolution is removed: kept, it would leave the font
    // unembedded in a document that reports it fixed.
    if (!replaced) walk->RemoveCurrentElement();
    rasterisedFonts_[fontId].push_back(location_);
    if (auto it = fontRecords_.find(fontId); it != fontRecords_.end()) {
        // currentProgram_ borrows the program that the record owns, so it has to be cleared before
        // the record is destroyed.
        if (currentProgram_ == it->second->program.get()) currentProgram_ = nullptr;
        // The findings gathered so far go with the record. If the same font shows up again,
        // EnsureFontRecord starts afresh, loads the program again and counts all of its codes as
        // new.
        fontRecords_.erase(it);
    }
    return true;
}

// Puts the replacement into the element and makes it the current font and record. The old record
// is kept and marked, since Finish reads from it which dictionary took the place of which.
std::uint32_t PDFA_FontConvertor::ReplaceFont(IQZK_Element* element, IQZK_TextState* textState,
                                              ComPtr<IQZK_Font> replacement, std::int32_t oldId,
                                              const FontConversionResult& result,
                                              std::int32_t* fontId)
{
    // Has to be read before currentFont_ is exchanged further down.
    const ATOM32 oldSubtype = GetFontSubtype(currentFont_.get());
    const ATOM32 fname = PdfNameAtom("FName");
    ComPtr<IQZS_Object> dict = FontDict(replacement.get());
    // An FName key that is already there is respected; a missing one takes the next number of the
    // counter. With the counter at 7 and both keys missing, the font gets 8 and its descendant 9.
    if (dict && !bool(CosObj(dict).KeyOrAbsent(fname)))
        CheckHr(dict->SetInteger(fname, ++fontNameCounter_));
    if (ComPtr<IQZS_Object> d = SingleDescendant(dict.get()))
        if (!bool(CosObj(d).KeyOrAbsent(fname))) CheckHr(d->SetInteger(fname, ++fontNameCounter_));
    if (auto it = fontRecords_.find(oldId); it != fontRecords_.end()) {
        it->second->replaced = true;
        it->second->replacement = replacement;
    }

    std::uint32_t fixes = 0;
    // A simple font reads one byte for each code, so its strings have to be widened for a Type0
    // font. The test needs currentFont_ to be the old font still, which is why it stands before
    // the exchange.
    if (!IsType0Font(currentFont_.get()) && IsType0Font(replacement.get())) {
        ComPtr<IQZS_Object> text;
        CheckHr(element->GetText(text.put()));
        ComPtr<IQZS_Object> twoByte = ConvertTextToTwoByte(text.get());
        CheckHr(element->SetText(twoByte.get(), textState));
        fixes = kFontFixConverted;
    }
    CheckHr(textState->SetFont(replacement.get()));
    CheckHr(element->SetTextState(textState));
    currentFont_ = replacement;
    LONG u = 0;
    // The id of the replacement is known only after the font was set, so it is read back from the
    // text state and handed to the caller.
    CheckHr(textState->GetFontId(&u));
    *fontId = u;
    // elementCodes_ can be used again unchanged: widening turns byte 65 into 0, 65, which is the
    // same code number. This call also moves currentProgram_ to the new font's program.
    EnsureFontRecord(u);
    if (auto it = fontRecords_.find(u); it != fontRecords_.end()) {
        // EnsureFontRecord has entered the replacement's own subtype here; the subtype before the
        // conversion takes its place.
        it->second->formerSubtype = oldSubtype;
        if (result.handle) it->second->subsetSource = reinterpret_cast<void*>(result.handle);
    }
    // This bit also makes CheckElement compensate the widths of the element.
    if (result.substituted) fixes |= kFontFixEmbedded;
    if (result.programReplaced) fixes |= kFontFixOpenType;
    if (result.reencodedForDifferences) fixes |= kFontFixDifferences;
    return fixes;
}

// Opens a record at the first use of a font id, or adds the element's codes to the one that
// exists. Either way currentProgram_ then points to the program of that record, and newCodes_ has
// gained the codes this font had not shown before.
void PDFA_FontConvertor::EnsureFontRecord(std::int32_t fontId)
{
    location_ = -1;
    auto it = fontRecords_.find(fontId);
    if (it == fontRecords_.end()) {
        ComPtr<IQZK_Document> doc = GetDocument();
        if (!doc) return;
        ComPtr<IQZK_Font> font;
        CheckHr(doc->GetFont(fontId, font.put()));
        if (!font) return;
        AddNewCodes(newCodes_, elementCodes_);
        auto record = std::make_unique<FontRecord>();
        record->font = font;
        record->program = LoadEmbeddedProgram(font.get());
        // The address stays good after the record is moved into the map, because only the owning
        // pointers move and not the program itself.
        currentProgram_ = record->program.get();
        record->formerSubtype = GetFontSubtype(font.get());
        record->subtype = record->formerSubtype;
        record->type0 = IsType0Font(font.get());
        record->usedCodes.insert(elementCodes_.begin(), elementCodes_.end());
        for (std::uint16_t c : elementCodes_)
            record->codeSeen[c] = true;
        ComPtr<IQZK_Page> page;
        if (GetParent())
            if (ContentIterator* walk = GetParent()->GetContentIterator()) page = walk->GetPage();
        // Built after the program was loaded, because the metrics are handed a bare pointer to it.
        // The page stays null when there is no content walk to ask.
        record->metrics.reset(
            CreateFontMetrics(font, record->program.get(), GetContext(), doc, page));
        record->locations.push_back(location_);
        // Stored only when complete, so an exception while loading or building the metrics leaves
        // no half-filled record under this id.
        fontRecords_[fontId] = std::move(record);
        return;
    }
    FontRecord& record = *it->second;
    std::vector<std::uint16_t> fresh;
    // If the record has seen 65 and 66 and the element shows 65 and 67, only 67 is passed on as
    // new. The order of elementCodes_ carries over to fresh, as AddNewCodes requires.
    for (std::uint16_t c : elementCodes_) {
        if (record.codeSeen[c]) continue;
        record.codeSeen[c] = true;
        record.usedCodes.insert(c);
        fresh.push_back(c);
    }
    AddNewCodes(newCodes_, fresh);
    currentProgram_ = record.program.get();
    record.locations.push_back(location_);
}

// Gives null whenever a step on the way finds nothing to read: no descriptor, no stream,
// unreadable data or no FreeType library. Callers have to treat null as a font without a loaded
// program.
std::unique_ptr<FF_Font> PDFA_FontConvertor::LoadEmbeddedProgram(IQZK_Font* font)
{
    CConfig* context = GetContext();
    if (!font || !context || !context->aux) return nullptr;
    ComPtr<IQZS_Object> descriptor;
    // A Type0 font has its descriptor in the descendant font, other fonts have it in their own
    // dictionary.
    if (IsType0Font(font)) {
        if (ComPtr<IQZS_Object> d = SingleDescendant(FontDict(font).get()))
            d->Get(PdfNameAtom("FontDescriptor"), descriptor.put());
    } else {
        descriptor = GetFontDescriptor(font);
    }
    if (!descriptor || CosObj(descriptor).Type() != QZS_DICTIONARY) return nullptr;
    ComPtr<IQZS_Object> stream;
    // The keys are tried in this order and the first one holding a stream wins; a key with some
    // other type of value is passed over.
    for (ATOM32 key :
         {PdfNameAtom("FontFile"), PdfNameAtom("FontFile2"), PdfNameAtom("FontFile3")}) {
        ComPtr<IQZS_Object> s;
        if (SUCCEEDED(descriptor->Get(key, s.put())) && s && CosObj(s).Type() == QZS_STREAM) {
            stream = s;
            break;
        }
    }
    if (!stream) return nullptr;
    ComPtr<IMemBlock> block;
    CheckHr(context->aux->CreateMemBlock(0, block.put()));
    PDFA_ReusableStream reader(stream.get(), PDFA_ReusableStream::kChunkExisting);
    if (!reader.ReadAll(block.get())) return nullptr;
    // The library may not have been started before this point, so it is tested only after the
    // call.
    context->StartFreeType();
    if (!context->ftLibrary) return nullptr;
    // Detach gives up this method's hold on the block without releasing it, so the reference
    // passes to the opened program.
    return std::unique_ptr<FF_Font>(OpenFontProgram(context->ftLibrary, block.Detach(), context));
}

// Answers from memory after the first test of a font object, for good and bad fonts alike.
bool PDFA_FontConvertor::IsValidFontObject(IQZK_Font* font)
{
    if (!font) return false;
    ComPtr<IUnknown> id = IdentityOf(font);
    if (auto it = validFonts_.find(id.get()); it != validFonts_.end()) return it->second;
    bool valid = true;
    // A Type3 font passes without CharProcs, but fails if that entry is not a dictionary or if one
    // of its items is not a stream. Other fonts are left to IsFontDictionary.
    if (GetFontSubtype(font) == PdfNameAtom("Type3")) {
        ComPtr<IQZS_Object> procs;
        ComPtr<IQZS_Object> dict = FontDict(font);
        if (dict && SUCCEEDED(dict->Get(PdfNameAtom("CharProcs"), procs.put())) && procs) {
            if (CosObj(procs).Type() != QZS_DICTIONARY) {
                valid = false;
            } else {
                int n = 0;
                CheckHr(procs->GetCount(&n));
                for (int i = 0; i < n && valid; ++i) {
                    ComPtr<IQZS_Object> proc;
                    CheckHr(procs->GetItem(i, proc.put()));
                    valid = CosObj(proc).Type() == QZS_STREAM;
                }
            }
        }
    } else {
        valid = IsFontDictionary(font, false);
    }
    validFonts_[id.get()] = valid;
    // The map is keyed by address, so the object is kept alive; otherwise a later font at the same
    // address would inherit this answer.
    identityKeepAlive_.push_back(id);
    return valid;
}

// Remembers only the answer no, tied to the dictionary and program it was given for. A yes is
// worked out anew each time, and a font that has received another dictionary is asked about again.
bool PDFA_FontConvertor::NeedsConversion(std::int32_t fontId, IUnknown* dictId, std::int32_t part,
                                         std::int32_t conformance)
{
    CConfig* context = GetContext();
    if (auto kept = keptFonts_.find(fontId); kept != keptFonts_.end() &&
                                             kept->second.dictionary == dictId &&
                                             kept->second.program == currentProgram_)
        return false;
    if (FontNeedsConversion(context->translator, currentFont_.get(), currentProgram_, part,
                            conformance))
        return true;
    keptFonts_[fontId] = {dictId, currentProgram_};
    identityKeepAlive_.push_back(ComPtr<IUnknown>(dictId));
    return false;
}

// Gives a font its own descendant and descriptor where another font already owns them, so that
// changing one font cannot alter the other. If fonts 4 and 6 share a descendant and 4 comes first,
// 4 keeps the original and 6 gets a copy.
void PDFA_FontConvertor::SplitSharedDictionaries(std::int32_t fontId, IQZS_Object* dict,
                                                 IUnknown* dictId)
{
    CConfig* context = GetContext();
    if (!dict || !context || !context->qzs) return;
    // Once a font's dictionaries are its own they stay so: the owners and FName keys set here
    // are all a second pass would look at.
    if (auto done = splitFonts_.find(fontId); done != splitFonts_.end() && done->second == dictId)
        return;
    const ATOM32 fname = PdfNameAtom("FName");
    if (!bool(CosObj(dict).KeyOrAbsent(fname)))
        CheckHr(dict->SetInteger(fname, ++fontNameCounter_));

    // The copy is a new dictionary filled from the original, which itself stays as it is for the
    // font that owns it.
    auto copyOf = [&](IQZS_Object* original) {
        ComPtr<IQZS_Document> cos;
        ComPtr<IQZK_Document> doc = GetDocument();
        CheckHr(doc->GetCosDocument(cos.put()));
        ComPtr<IQZS_Object> copy;
        CheckHr(context->qzs->NewDictionary(cos.get(), -1, copy.put()));
        CheckHr(copy->Assign(original));
        return copy;
    };

    if (ComPtr<IQZS_Object> d = SingleDescendant(dict)) {
        ComPtr<IUnknown> id = IdentityOf(d.get());
        auto owner = descendantOwners_.find(id.get());
        if (owner != descendantOwners_.end() && owner->second != fontId) {
            ComPtr<IQZS_Object> copy = copyOf(d.get());
            ComPtr<IQZS_Object> array;
            CheckHr(dict->Get(PdfNameAtom("DescendantFonts"), array.put()));
            CheckHr(array->RemoveAll());
            CheckHr(array->InsertItem(-1, copy.get(), 0));
            d = copy;
            // The identity is taken again so that the copy, and not the original, is entered below
            // as owned by this font.
            id = IdentityOf(d.get());
        }
        if (!bool(CosObj(d).KeyOrAbsent(fname))) CheckHr(d->SetInteger(fname, fontNameCounter_));
        descendantOwners_[id.get()] = fontId;
        identityKeepAlive_.push_back(id);
    }

    if (ComPtr<IQZS_Object> p = GetFontDescriptor(currentFont_.get())) {
        ComPtr<IUnknown> id = IdentityOf(p.get());
        auto owner = descriptorOwners_.find(id.get());
        // An unowned descriptor is claimed by the first font to arrive, and finding one's own
        // entry again is no conflict. Only a descriptor claimed under another id is copied.
        if (owner == descriptorOwners_.end() || owner->second == fontId) {
            descriptorOwners_[id.get()] = fontId;
            identityKeepAlive_.push_back(id);
        } else {
            ComPtr<IQZS_Object> copy = copyOf(p.get());
            SetFontDescriptor(currentFont_.get(), copy.get());
        }
    }
    // Entered last: if a step above throws, the font is not taken for split and the work is done
    // again at its next use.
    splitFonts_[fontId] = dictId;
    identityKeepAlive_.push_back(ComPtr<IUnknown>(dictId));
}

// Turns shown text into an array whose strings hold two bytes for each code. The array (AB) -120
// (C) keeps its -120 and gets the bytes 0 65 0 66 and 0 67 for its strings. A single string
// becomes an array of one item; anything else is returned unchanged.
ComPtr<IQZS_Object> PDFA_FontConvertor::ConvertTextToTwoByte(IQZS_Object* text)
{
    const int type = CosObj(text).Type();
    if (type != QZS_STRING && type != QZS_ARRAY) return ComPtr<IQZS_Object>(text);
    CConfig* context = GetContext();
    ComPtr<IQZS_Document> cos;
    ComPtr<IQZK_Document> doc = GetDocument();
    CheckHr(doc->GetCosDocument(cos.put()));
    ComPtr<IQZS_Object> out;
    CheckHr(context->qzs->NewArray(0, cos.get(), 0, out.put()));
    if (type == QZS_STRING) {
        AppendTwoByteString(out.get(), text);
        return out;
    }
    int n = 0;
    CheckHr(text->GetCount(&n));
    for (int i = 0; i < n; ++i) {
        ComPtr<IQZS_Object> item;
        CheckHr(text->GetItem(i, item.put()));
        const int t = CosObj(item).Type();
        // Numbers between the strings are position adjustments and must keep their places.
        // Integers are read as reals too, so one branch serves both.
        if (t == QZS_INTEGER || t == QZS_REAL) {
            double v = 0;
            CheckHr(item->GetReal(&v));
            CheckHr(out->InsertReal(-1, v, 5));
        } else {
            AppendTwoByteString(out.get(), item.get());
        }
    }
    return out;
}

void PDFA_FontConvertor::AppendTwoByteString(IQZS_Object* target, IQZS_Object* source)
{
    try {
        int length = 0;
        // The first call passes no buffer and asks only for the length. A null source is turned
        // into an error, which the handler below treats like an item that is not a string.
        CheckHr(source ? source->GetBytes(nullptr, 0, &length) : E_POINTER);
        std::vector<BYTE> bytes(std::size_t(length > 0 ? length : 0));
        if (length > 0) CheckHr(source->GetBytes(bytes.data(), length, &length));
        std::vector<BYTE> wide;
        wide.reserve(bytes.size() * 2);
        // The zero goes first because two-byte codes are read with the high byte leading; the
        // other way round, 65 would be read as 16640.
        for (BYTE b : bytes) {
            wide.push_back(0);
            wide.push_back(b);
        }
        CheckHr(target->InsertBytes(-1, wide.data(), int(wide.size())));
    } catch (const _com_error&) {
        // An item that is not a string is left out of the two-byte text.
    }
}
