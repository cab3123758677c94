/*
 * Builds a tree of converters and passes calls through it. Adding places a converter on this level
 * or hands it down through the first sub-level, which repeats the same choice. Convert runs this
 * level alone, while Finish and OnContentEnd also descend into the sub-levels.
 */
#include "core/LeveledConverter.h"

#include "core/CConfig.h"

LeveledConverter::~LeveledConverter()
{
    // Reset by hand because members are destroyed in reverse order of declaration, which would
    // take the sub-levels first.
    for (auto& c : ownLevel_)
        c.reset();
    for (auto& c : subLevels_)
        c.reset();
}

bool LeveledConverter::Convert(IUnknown* object)
{
    if (!object) return false;
    return ConvertChildren(object);
}

void LeveledConverter::AddConverter(std::unique_ptr<CBaseConverter> converter)
{
    if (!converter) return;
    if (converter->GetLevel() == GetLevel()) {
        // The parent is set first so that Init can already use it, and the converter joins the
        // list only after Init returns, so a raising Init leaves the list unchanged.
        converter->parent_ = this;
        converter->Init();
        ownLevel_.push_back(std::move(converter));
        return;
    }
    if (!subLevels_.empty()) {
        subLevels_.front()->AddConverter(std::move(converter));
        return;
    }
    if (auto* leveled = dynamic_cast<LeveledConverter*>(converter.get())) {
        std::unique_ptr<LeveledConverter> owned(leveled);
        // Ownership has already passed to `owned`; without the release both pointers would delete
        // the same object.
        converter.release();
        owned->parent_ = this;
        owned->Init();
        subLevels_.push_back(std::move(owned));
        return;
    }
    // Neither of this level nor placeable as a sub-level: the unique_ptr destroys it here.
}

bool LeveledConverter::ConvertChildren(IUnknown* object)
{
    bool result = true;
    CConfig* context = GetContext();
    // By index: a converter may add converters to this list while it runs.
    for (std::size_t i = 0; i < ownLevel_.size(); ++i) {
        if (context && context->MonitorReportsCancel()) break;
        CBaseConverter* c = ownLevel_[i].get();
        // Convert stands left of &&, so it still runs after an earlier false; the other order
        // would skip it. Answers true, false, true give false, with all three run.
        result = c->Convert(object) && result;
        if (c->StopsChain()) break;
    }
    return result;
}

bool LeveledConverter::Finish()
{
    bool result = true;
    for (std::size_t i = 0; i < ownLevel_.size(); ++i)
        result = ownLevel_[i]->Finish() && result;
    for (std::size_t i = 0; i < subLevels_.size(); ++i)
        result = subLevels_[i]->Finish() && result;
    return result;
}

bool LeveledConverter::OnContentEnd(IUnknown* contentOwner)
{
    bool result = true;
    for (std::size_t i = 0; i < ownLevel_.size(); ++i)
        result = ownLevel_[i]->OnContentEnd(contentOwner) && result;
    for (std::size_t i = 0; i < subLevels_.size(); ++i)
        result = subLevels_[i]->OnContentEnd(contentOwner) && result;
    return result;
}
