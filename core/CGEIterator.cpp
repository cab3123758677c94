/*
 * Passes one graphics element through the element converters in order and watches, through the
 * current content walk, whether one of them removed it.
 */
#include "core/CGEIterator.h"

#include "core/ContentIterator.h"
#include "core/RunOperations.h"
#include "host/IQZK_Content.h"

CGEIterator::CGEIterator(CConfig* context, int id) : LeveledConverter(context, id) {}

CGEIterator::~CGEIterator() = default;

bool CGEIterator::Convert(IUnknown* object)
{
    if (!object) return false;
    ComPtr<IQZK_Element> element = ComPtr<IQZK_Element>::FromUnknown(object);
    if (!element) return false;
    SetRunGraphicsState(GetContext(), element.get());

    bool result = true;
    for (const std::unique_ptr<CBaseConverter>& converter : GetOwnLevel()) {
        // Outside a walk there is nothing that could remove the element.
        ContentIterator* walk = GetContentIterator();
        if (!walk || walk->IsCurrentPresent()) result &= converter->Convert(element.get());
        // Asked again after the converter, which may have just removed the element; after an
        // earlier removal Convert was skipped and the element is still absent.
        walk = GetContentIterator();
        if (walk && !walk->IsCurrentPresent()) {
            if (!walk->IsLastElement()) break;
            result &= converter->OnLastElementRemoved();
        }
    }
    return result;
}
