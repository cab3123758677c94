// A converter that owns the converters of its own level (run in the order added) and child
// leveled converters of other levels (the sub-levels), and routes newly added converters to the
// level they belong to.
#pragma once

#include <memory>
#include <vector>

#include "core/CBaseConverter.h"

class ContentIterator;

class LeveledConverter : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    // Deletes the own level in list order, then the sub-levels in list order.
    ~LeveledConverter() override;

    // False for an empty object, otherwise ConvertChildren(object).
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelDocument; }
    // Finish of every own-level converter, then of every sub-level, in list order; the AND of
    // all answers; every converter runs even after a false answer; no cancellation test.
    bool Finish() override;
    // OnContentEnd of every own-level converter, then of every sub-level, ANDed, none skipped.
    bool OnContentEnd(IUnknown* contentOwner) override;

    // Attaches a newly created converter; the tree owns it from now on.
    //  - same level as this one: parent set, Init, appended to the own level;
    //  - else, with a sub-level: handed to the first sub-level's AddConverter, whatever its level;
    //  - else, a leveled converter: parent set, Init, appended to the sub-levels;
    //  - else it cannot be placed and is destroyed (never initialised).
    // An empty converter is ignored.  When Init raises, the converter is destroyed and the
    // exception goes on to the caller.
    virtual void AddConverter(std::unique_ptr<CBaseConverter> converter);

    // Runs the own level on one object: before each converter, a progress monitor that reports
    // cancellation ends the loop; each result is ANDed in; a converter whose StopsChain is true
    // ends the loop after it ran.  True for an empty list (and the AND so far when the loop
    // ended early: callers test cancellation themselves).
    bool ConvertChildren(IUnknown* object);

    const std::vector<std::unique_ptr<CBaseConverter>>& GetOwnLevel() const noexcept
    {
        return ownLevel_;
    }
    const std::vector<std::unique_ptr<LeveledConverter>>& GetSubLevels() const noexcept
    {
        return subLevels_;
    }

    // The content walk that is converting elements through this converter (graphics-element
    // level converters): the innermost walking iterator, set by the iterator when it is made,
    // when it is destroyed (back to its parent) and after a soft-mask walk.  Not owned; none
    // while no walk runs.  Element converters reach it through GetParent().
    ContentIterator* GetContentIterator() const noexcept { return contentIterator_; }
    void SetContentIterator(ContentIterator* iterator) noexcept { contentIterator_ = iterator; }

private:
    std::vector<std::unique_ptr<CBaseConverter>> ownLevel_;
    std::vector<std::unique_ptr<LeveledConverter>> subLevels_;
    ContentIterator* contentIterator_ = nullptr;
};
