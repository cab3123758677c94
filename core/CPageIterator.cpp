/*
 * Converts one page in a fixed order: the page converters, then for an element level the
 * annotation appearances and the page content, and last the resource levels. One walk at a time
 * lives in currentWalk_, and while it lives it is registered with the element level, whose
 * converters reach the content through it.
 */
#include "core/CPageIterator.h"

#include "core/AppearanceForms.h"
#include "core/CConfig.h"
#include "core/ContentIterator.h"
#include "core/ResourceLevels.h"

CPageIterator::CPageIterator(CConfig* context, int id) : LeveledConverter(context, id) {}

CPageIterator::~CPageIterator() = default;

bool CPageIterator::WalkAppearances(LeveledConverter* level, IQZK_Page* page)
{
    ComPtr<IQZK_Document> document = GetDocument();
    bool result = true;
    LONG count = 0;
    CheckHr(page->GetAnnotCount(&count));
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IQZK_Annotation> annotation;
        CheckHr(page->GetAnnot(i, annotation.put()));
        if (!annotation) continue;
        for (const ComPtr<IQZK_FormXObject>& form :
             CollectAppearanceForms(document.get(), GetContext(), annotation.get())) {
            currentWalk_ =
                std::make_unique<ContentIterator>(level, document.get(), GetContext(), nullptr);
            // Unlike the PDF/A page driver, the appearance walk knows the page it belongs to.
            currentWalk_->SetPage(page);
            result &= currentWalk_->WalkForm(form.get());
            // Reset before the next walk is made: a dying walk clears the level's current
            // iterator, and doing so after the new walk's constructor had registered itself would
            // undo that registration.
            currentWalk_.reset();
        }
    }
    return result;
}

bool CPageIterator::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Page> page = ComPtr<IQZK_Page>::FromUnknown(object);
    if (!page) return false;

    bool result = LeveledConverter::Convert(page.get());
    for (const std::unique_ptr<LeveledConverter>& level : GetSubLevels()) {
        // Content walks are for element levels; resource converters get a pass of their own after
        // this loop.
        if (level->GetLevel() != kLevelElement) continue;
        try {
            result &= WalkAppearances(level.get(), page.get());
            currentWalk_ = std::make_unique<ContentIterator>(level.get(), GetDocument().get(),
                                                             GetContext(), nullptr);
            result &= currentWalk_->WalkPage(page.get());
            currentWalk_.reset();
        } catch (...) {
            currentWalk_.reset(); // the element level must not keep pointing at a dead walk
            throw;
        }
    }
    // After the walks, which may have added graphics states to the page's resources.
    result &= ConvertResourceLevels(*this, page.get());
    return result;
}
