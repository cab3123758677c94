/*
 * Adjusts the unit and the boxes of one page at a time. Convert chooses by part: below part 2 it
 * drops the page's unit, otherwise ConvertPageSize measures the boxes and derives a whole-number
 * unit. One factor, the old unit divided by the new, then goes to boxes, content and annotations
 * alike, because scaling only some of them would shift them against each other. The names of boxes
 * out of range collect in oversize_ and undersize_, which Report turns into messages and empties,
 * so that they do not carry over to the next page.
 */
#include "docstruct/PDFA_PageSizeConvertor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/PDFHelpers.h"
#include "core/PdfNameAtomTable.h"
#include "core/StringIdTable.h"
#include "docstruct/AnnotCommon.h"
#include "docstruct/DocStructObjects.h"

using namespace docstruct;

namespace
{

// atom looks the box up in the page and name is the text put into the report, so both have to
// spell the same key.
struct BoxKey {
    ATOM32 atom;
    const char16_t* name;
};

// The five boxes in the order they are tested and reported.
std::vector<BoxKey> BoxKeys()
{
    return {{PdfNameAtom("MediaBox"), u"MediaBox"},
            {PdfNameAtom("CropBox"), u"CropBox"},
            {PdfNameAtom("BleedBox"), u"BleedBox"},
            {PdfNameAtom("TrimBox"), u"TrimBox"},
            {PdfNameAtom("ArtBox"), u"ArtBox"}};
}

// The absolute differences accept corners in either order: [612 792 0 0] and [0 0 612 792] both
// give 612 by 792.
void BoxSize(IQZS_Object* box, double& w, double& h)
{
    double v[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        CheckHr(box->GetItemReal(i, 0, &v[i]));
    w = std::fabs(v[2] - v[0]);
    h = std::fabs(v[3] - v[1]);
}

} // namespace

PDFA_PageSizeConvertor::~PDFA_PageSizeConvertor() = default;

// Until this runs both limits are 0 and every box with an area counts as oversize.
void PDFA_PageSizeConvertor::Init()
{
    maxSize = 14400;
    minSize = 3;
}

// A factor of 0.5 gives "0.500000 0 0 0.500000 0 0 cm" and a newline. The same number in both
// places keeps the proportions, and the newline ends the operator before the content that follows.
std::string PDFA_PageSizeConvertor::ScalingLine(double factor)
{
    // "%f" would follow the process locale (a comma in many), which is no PDF number.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, factor, std::chars_format::fixed, 6);
    // to_chars writes no terminating zero, so the string is built from the range up to end. A
    // number that does not fit the buffer becomes 1.000000, which scales nothing.
    const std::string f = ec == std::errc() ? std::string(buf, end) : std::string("1.000000");
    return f + " 0 0 " + f + " 0 0 cm\n";
}

bool PDFA_PageSizeConvertor::Convert(IUnknown* object)
{
    ComPtr<IQZK_Page> page = ComPtr<IUnknown>(object).As<IQZK_Page>();
    if (!page) return false;
    CConfig* context = GetContext();
    // Without settings the part is the one a fresh ConverterParams holds.
    const int part =
        context && context->settings ? context->settings->part : ConverterParams().part;
    if (part >= 2) return ConvertPageSize(page.get());
    ComPtr<IQZS_Object> dict;
    CheckHr(page->GetDictionary(dict.put()));
    if (!dict) _com_issue_error(E_POINTER);
    if (CosObj(dict).HasKey(PdfNameAtom("UserUnit"))) {
        // Both the dictionary entry and the unit held by the page object are reset, so that the
        // two agree afterwards.
        Report(page.get(), kSeverityFix);
        CheckHr(dict->Remove(PdfNameAtom("UserUnit")));
        CheckHr(page->SetUserUnit(1.0));
    }
    return true;
}

bool PDFA_PageSizeConvertor::ExceedsMaxSize(IQZS_Object* box, double& runningMin,
                                            double& runningMax) const
{
    double w = 0, h = 0;
    BoxSize(box, w, h);
    runningMin = std::min({runningMin, w, h});
    runningMax = std::max({runningMax, w, h});
    // The comparison is strict, so a side of exactly 14400 is still in range.
    return w > maxSize || h > maxSize;
}

bool PDFA_PageSizeConvertor::IsBelowMinSize(IQZS_Object* box) const
{
    double w = 0, h = 0;
    BoxSize(box, w, h);
    // One short side is enough: 2 by 500 is below the minimum, 3 by 500 is not.
    return w < minSize || h < minSize;
}

bool PDFA_PageSizeConvertor::ConvertPageSize(IQZK_Page* page)
{
    if (!page) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> dict;
    CheckHr(page->GetDictionary(dict.put()));
    if (!dict) _com_issue_error(E_POINTER);

    // The box objects found here keep the original numbers. ScaleBox works from them while it
    // replaces the entries in the page dictionary.
    std::vector<std::pair<BoxKey, ComPtr<IQZS_Object>>> boxes;
    for (const BoxKey& k : BoxKeys())
        if (ComPtr<IQZS_Object> box = GetPageBox(dict.get(), k.atom)) boxes.emplace_back(k, box);
    if (boxes.empty()) return true;

    // The start values are the wrong way round on purpose, so that the first ordinary box sets
    // both the minimum and the maximum.
    double runningMin = 4294967295.0, runningMax = -4294967295.0;
    for (auto& [k, box] : boxes)
        if (ExceedsMaxSize(box.get(), runningMin, runningMax)) oversize_.push_back(k.name);
    if (runningMax <= maxSize && runningMin >= minSize) {
        oversize_.clear();
        return true;
    }

    // The new unit makes the largest extent fit.  It is at least 1: pages whose boxes are
    // all empty would otherwise get the unit 0 and a division by it.
    const double extent = std::max(std::fabs(runningMin), std::fabs(runningMax));
    double old = 1.0;
    CheckHr(page->GetUserUnit(&old));
    // The product old * extent is the physical size, which must not change. A side of 20000 at
    // unit 1 gives 20000 / 14400 = 1.39, rounded up to 2; the factor is then 0.5 and the side
    // becomes 10000. At unit 2 the same side gives 2.78, so the unit is 3, the factor 2/3 and the
    // side about 13333.
    const double wanted = std::ceil(old * extent / maxSize);
    if (!std::isfinite(wanted) || wanted > double(std::numeric_limits<std::uint32_t>::max())) {
        // Boxes this large are damage: no unit brings them into range.
        Report(page, kSeverityError);
        return false;
    }
    const double unit = std::max(1.0, wanted);
    if (unit != old) {
        // The factor can also be above 1. A box of 2 by 100 at unit 2 gets the unit 1 and the
        // factor 2 and becomes 4 by 200, which lifts it over the minimum.
        const double factor = old / unit;
        for (auto& [k, box] : boxes)
            ScaleBox(dict.get(), k.atom, box.get(), factor);
        CheckHr(dict->SetInteger(PdfNameAtom("UserUnit"), int(unit)));
        CheckHr(page->SetUserUnit(unit));
        ComPtr<IQZS_Document> cos;
        CheckHr(dict->GetDocument(cos.put()));
        PrependContent(dict.get(), CreateContentStream(ScalingLine(factor), cos.get()).get());
        ScaleAnnotations(page, factor);
    }

    // The boxes are fetched again because ScaleBox has put new arrays into the page; those in
    // boxes still hold the old numbers.
    for (const BoxKey& k : BoxKeys())
        if (ComPtr<IQZS_Object> box = GetPageBox(dict.get(), k.atom))
            if (IsBelowMinSize(box.get())) undersize_.push_back(k.name);
    // This has to be read before Report, which empties the list.
    const bool ok = undersize_.empty();
    Report(page, kSeverityFix);
    return ok;
}

void PDFA_PageSizeConvertor::ScaleBox(IQZS_Object* pageDict, ATOM32 key, IQZS_Object* box,
                                      double factor)
{
    double v[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        CheckHr(box->GetItemReal(i, 0, &v[i]));
        v[i] *= factor;
    }
    CConfig* context = GetContext();
    if (!context || !context->qzs) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Document> cos;
    CheckHr(pageDict->GetDocument(cos.put()));
    ComPtr<IQZS_Object> scaled;
    CheckHr(context->qzs->NewArray(4, cos.get(), 0, scaled.put()));
    if (!scaled) _com_issue_error(E_POINTER);
    // The numbers go into a new array and box itself is left alone, so other pages that refer to
    // it keep their size.
    CheckHr(scaled->InsertReals(0, v, 4, 5));
    CheckHr(pageDict->Set(key, scaled.get(), 0));
}

ComPtr<IQZS_Object> PDFA_PageSizeConvertor::CreateContentStream(const std::string& text,
                                                                IQZS_Document* cos)
{
    CConfig* context = GetContext();
    if (!context || !context->qzs || !context->aux) _com_issue_error(E_POINTER);
    ComPtr<IMemBlock> block;
    CheckHr(context->aux->CreateMemBlock(0, block.put()));
    if (!block) _com_issue_error(E_POINTER);
    CheckHr(block->Append(text.data(), text.size()));
    ComPtr<IQZS_Object> stream;
    CheckHr(context->qzs->NewStream(cos, stream.put()));
    if (!stream) _com_issue_error(E_POINTER);
    ComPtr<IQZS_FilterList> filters;
    CheckHr(context->qzs->NewFilterList(filters.put()));
    if (!filters) _com_issue_error(E_POINTER);
    CheckHr(filters->Add(PdfNameAtom("FlateDecode"), nullptr));
    CheckHr(stream->SetData(block.get(), filters.get(), nullptr, 0));
    return stream;
}

void PDFA_PageSizeConvertor::PrependContent(IQZS_Object* pageDict, IQZS_Object* stream)
{
    if (!pageDict || !stream) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Object> contents = CosObj(pageDict).Key(PdfNameAtom("Contents"));
    const int type = CosObj(contents).Type();
    if (!contents) {
        CheckHr(pageDict->Set(PdfNameAtom("Contents"), stream, 0));
        return;
    }
    if (type != QZS_ARRAY && type != QZS_STREAM) return; // no content this page could show
    // A new array in both cases: a "Contents" array may be one object shared by several pages,
    // and only this page is scaled.
    CConfig* context = GetContext();
    if (!context || !context->qzs) _com_issue_error(E_POINTER);
    ComPtr<IQZS_Document> cos;
    CheckHr(pageDict->GetDocument(cos.put()));
    ComPtr<IQZS_Object> array;
    CheckHr(context->qzs->NewArray(2, cos.get(), 0, array.put()));
    if (!array) _com_issue_error(E_POINTER);
    // The scaling stream goes in first. PDF reads the streams of a "Contents" array as one, so its
    // matrix applies to all the content after it.
    CheckHr(array->InsertItem(-1, stream, 1));
    if (type == QZS_STREAM) {
        CheckHr(array->InsertItem(-1, contents.get(), 1));
    } else {
        int n = 0;
        CheckHr(contents->GetCount(&n));
        for (int i = 0; i < n; ++i) {
            ComPtr<IQZS_Object> item;
            CheckHr(contents->GetItem(i, item.put()));
            // Items without a value are dropped from the new array, and the order of the others is
            // kept.
            if (item) CheckHr(array->InsertItem(-1, item.get(), 1));
        }
    }
    CheckHr(pageDict->Set(PdfNameAtom("Contents"), array.get(), 0));
}

void PDFA_PageSizeConvertor::ScaleAnnotations(IQZK_Page* page, double factor)
{
    LONG count = 0;
    CheckHr(page->GetAnnotCount(&count));
    IdentitySet done; // an annotation listed twice is scaled once
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IQZK_Annotation> annotation;
        CheckHr(page->GetAnnot(i, annotation.put()));
        ComPtr<IQZS_Object> annot;
        if (annotation) CheckHr(annotation->GetObject(annot.put()));
        // Insert answers false for an annotation already handled; scaling it again would apply the
        // factor twice, 0.25 instead of 0.5.
        if (CosObj(annot).Type() != QZS_DICTIONARY || !done.Insert(annot.get())) continue;
        if (CosObj(annot).HasKey(PdfNameAtom("Rect"))) {
            double r[4] = {0, 0, 0, 0};
            CheckHr(annotation->GetRect(r));
            for (double& v : r)
                v *= factor;
            // Appearance streams need no change: a viewer fits an appearance's box to "Rect", so
            // the drawing follows the new rectangle.
            CheckHr(annotation->SetRect(r));
        }
        // These entries hold points in page space, like "Rect", and so take the same factor. Which
        // of them exist depends on the kind of annotation.
        for (ATOM32 key : {PdfNameAtom("QuadPoints"), PdfNameAtom("Vertices"), PdfNameAtom("L"),
                           PdfNameAtom("InkList"), PdfNameAtom("CL")})
            ScaleCoordinates(CosObj(annot).Key(key).get(), factor);
    }
}

void PDFA_PageSizeConvertor::Report(IUnknown* object, ReportSeverity severity)
{
    ComPtr<IQZK_Page> page = ComPtr<IUnknown>(object).As<IQZK_Page>();
    CConfig* context = GetContext();
    const int location = PageNumberOf(page.get());
    if (context && context->report) {
        const int part = context->settings ? context->settings->part : ConverterParams().part;
        // Below part 2 the scale factor is the one possible finding, so a single message is added
        // and the two lists are not consulted.
        if (part < 2) {
            context->report->AddMessage(severity == kSeverityFix
                                            ? StringId("pdfa.msg.fix.remove_scale_factor")
                                            : StringId("pdfa.msg.err.used_scale_factor"),
                                        ReportParams(), severity, kObjectPage, location);
        } else {
            for (const std::u16string& name : oversize_) {
                ReportParams params;
                SetReportParamText(params, 1, name);
                context->report->AddMessage(severity == kSeverityFix
                                                ? StringId("pdfa.msg.fix.set_page_size_to_pdfa")
                                                : StringId("pdfa.msg.err.impl_limit_pagebox_more"),
                                            params, severity, kObjectPage, location);
            }
            // A box that is too small is an error whatever severity was passed, because the
            // scaling has already been tried and did not help it.
            for (const std::u16string& name : undersize_) {
                ReportParams params;
                SetReportParamText(params, 1, name);
                context->report->AddMessage(StringId("pdfa.msg.err.impl_limit_pagebox_less"),
                                            params, kSeverityError, kObjectPage, location);
            }
        }
    }
    oversize_.clear();
    undersize_.clear();
}
