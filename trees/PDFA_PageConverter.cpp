/*
 * Drives one page through its conversion steps and folds every outcome into a single result. The
 * constructor attaches the element driver, Init adds the page-level converters, and Convert runs
 * these first, then the content walks, the resource levels and the page dictionary work. The order
 * matters because the walks can change the resources that later steps handle. A failed step lowers
 * the result without stopping the steps after it, whereas a failed host call mostly leaves Convert
 * by exception.
 */
#include "trees/PDFA_PageConverter.h"

#include <exception>

#include "core/AppearanceForms.h"
#include "core/CConfig.h"
#include "core/ContentIterator.h"
#include "core/ConversionReport.h"
#include "core/PdfNameAtomTable.h"
#include "core/ResourceLevels.h"
#include "core/StringIdTable.h"
#include "graphics/PDFA_ResourceDictionaryCreator.h"
#include "metadata/XmpSchemaProcessor.h"
#include "trees/ConverterClasses.h"
#include "trees/PDFA_GEConverter.h"

namespace
{

const ConverterParams* SettingsOf(CConfig* context) noexcept
{
    // Null stands for both no context and a context without settings, so callers test one pointer.
    return context && context->settings ? context->settings.get() : nullptr;
}

} // namespace

PDFA_PageConverter::PDFA_PageConverter(CConfig* context, int id) : LeveledConverter(context, id)
{
    AddConverter(std::make_unique<PDFA_GEConverter>(context, 300));
}

PDFA_PageConverter::~PDFA_PageConverter() = default;

void PDFA_PageConverter::Init()
{
    const ConverterParams* settings = SettingsOf(GetContext());
    AddConverterOfRow(*this, PdfaRow(201, "CPDFA_AnnotConverter"));
    // Missing settings take the same branch as parts 1 to 3; part 4 leaves this converter out.
    if (!settings || settings->part <= 3)
        AddConverterOfRow(*this, PdfaRow(202, "PDFA_PageSizeConvertor"));
    AddConverterOfRow(*this, PdfaRow(400, "PDFA_ResourceConvertor"));
}

bool PDFA_PageConverter::Walk(LeveledConverter* level, IQZK_FormXObject* form, IQZK_Page* page)
{
    // The walk is held in a member so that GetCurrentWalk can hand it out while elements are being
    // converted. If the walk throws, the reset below is skipped and the object stays until the
    // next walk replaces it or the destructor runs.
    currentWalk_ =
        std::make_unique<ContentIterator>(level, GetDocument().get(), GetContext(), nullptr);
    const bool result = form ? currentWalk_->WalkForm(form) : currentWalk_->WalkPage(page);
    currentWalk_.reset();
    return result;
}

bool PDFA_PageConverter::WalkAppearances(LeveledConverter* level, IQZK_Page* page)
{
    bool result = true;
    ComPtr<IQZK_Document> document = GetDocument();
    LONG count = 0;
    CheckHr(page->GetAnnotCount(&count));
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IQZK_Annotation> annotation;
        CheckHr(page->GetAnnot(i, annotation.put()));
        if (!annotation) continue;
        // The walk of an appearance is given no page: the appearance is its own content.
        for (const ComPtr<IQZK_FormXObject>& form :
             CollectAppearanceForms(document.get(), GetContext(), annotation.get()))
            result = Walk(level, form.get(), nullptr) && result;
    }
    return result;
}

bool PDFA_PageConverter::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Page> page = ComPtr<IQZK_Page>::FromUnknown(object);
    if (!page) return false;
    CConfig* context = GetContext();
    const ConverterParams* settings = SettingsOf(context);

    bool result = LeveledConverter::Convert(page.get());

    for (std::size_t i = 0; i < GetSubLevels().size(); ++i) {
        LeveledConverter* level = GetSubLevels()[i].get();
        // Only element-level drivers can take a content walk; other sub-levels are passed over
        // here.
        if (level->GetLevel() != kLevelElement) continue;
        // Appearances go before the page content, and both walks run even when result is already
        // false.
        result = WalkAppearances(level, page.get()) && result;
        result = Walk(level, nullptr, page.get()) && result;
    }
    // After the walks, which may have added graphics states to the page's resources.
    result = ConvertResourceLevels(*this, page.get()) && result;

    ComPtr<IQZS_Object> dict;
    CheckHr(page->GetDictionary(dict.put()));
    if (dict) {
        CheckHr(dict->Remove(PdfNameAtom("AA")));
        if (settings && settings->part > 1) {
            ComPtr<IQZS_Object> steps;
            CheckHr(dict->Get(PdfNameAtom("PresSteps"), steps.put()));
            if (steps) {
                // With part 2, a "PresSteps" with one entry fails the page and stays in place,
                // while one with 0 entries is removed and leaves result unchanged.
                int entries = 0;
                CheckHr(steps->GetCount(&entries));
                if (entries > 0) {
                    result = false;
                    if (context && context->report) {
                        // Stays -1 unless the host supplies the page number.
                        LONG number = -1;
                        CheckHr(page->GetNumber(&number));
                        const int location = number;
                        context->report->AddMessage(StringId("pdfa.msg.err.pressteps"), {},
                                                    kSeverityError, kObjectPage, location);
                    }
                } else {
                    CheckHr(dict->Remove(PdfNameAtom("PresSteps")));
                }
            }
        }
    }

    // The page's own "Metadata" packet.
    if (dict) {
        XmpSchemaProcessor processor(context, context ? context->settings.get() : nullptr,
                                     kXmpPage);
        result = processor.ProcessObjectMetadata(dict, false) && result;
    }

    if (!settings || settings->part < 4) {
        // An exception here leaves result as the earlier steps made it; only a creator that
        // returns false lowers it.
        try {
            PDFA_ResourceDictionaryCreator creator(context, 203);
            result = creator.Convert(page.get()) && result;
        } catch (const _com_error&) {
        } catch (const std::exception&) {
        }
    }
    return result;
}
