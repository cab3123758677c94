// Converters for the framework tests: real CBaseConverter and LeveledConverter subclasses that
// write what happens to them into a shared journal.
#pragma once

#include <string>
#include <vector>

#include "core/LeveledConverter.h"

namespace fwtest
{

using Journal = std::vector<std::string>;

// Initialised by position in the tests: the three answers first, then whether the list ends after
// this converter. The default answers true everywhere and stops nothing.
struct Behaviour {
    bool convert = true;
    bool finish = true;
    bool contentEnd = true;
    bool stops = false;
};

// A plain converter of any level.
class RecordingConverter : public CBaseConverter
{
public:
    // The journal is borrowed and the destructor still writes to it, so it must outlive the
    // converter. Tests declare it before the tree for that reason.
    RecordingConverter(CConfig* context, int id, int level, Journal* journal, Behaviour b = {})
        : CBaseConverter(context, id), level_(level), journal_(journal), b_(b)
    {
    }
    ~RecordingConverter() override { Log("destroy"); }

    bool Convert(IUnknown*) override
    {
        Log("convert");
        return b_.convert;
    }
    void Init() override
    {
        ++inits;
        // Kept at the moment of Init, so a test can tell a parent set beforehand from one set
        // later.
        parentAtInit = GetParent();
        Log("init");
    }
    int GetLevel() const override { return level_; }
    bool Finish() override
    {
        Log("finish");
        return b_.finish;
    }
    bool StopsChain() const override { return b_.stops; }
    bool OnContentEnd(IUnknown*) override
    {
        Log("end");
        return b_.contentEnd;
    }

    int inits = 0;
    LeveledConverter* parentAtInit = nullptr;

private:
    void Log(const char* what)
    {
        // Entries read like "convert:1", and tests compare them whole and in order.
        journal_->push_back(std::string(what) + ":" + std::to_string(GetId()));
    }
    int level_;
    Journal* journal_;
    Behaviour b_;
};

// A leveled converter of any level; its Init is journalled too.
class RecordingLeveled : public LeveledConverter
{
public:
    RecordingLeveled(CConfig* context, int id, int level, Journal* journal)
        : LeveledConverter(context, id), level_(level), journal_(journal)
    {
    }
    // This body runs before the base class destroys the child lists, so a holder's entry comes
    // before those of its children.
    ~RecordingLeveled() override { journal_->push_back("destroy:" + std::to_string(GetId())); }
    void Init() override
    {
        ++inits;
        parentAtInit = GetParent();
        journal_->push_back("init:" + std::to_string(GetId()));
    }
    int GetLevel() const override { return level_; }

    int inits = 0;
    LeveledConverter* parentAtInit = nullptr;

protected:
    // Protected and not private, so that a subclass can hand the journal to converters it adds
    // from its own Init.
    int level_;
    Journal* journal_;
};

} // namespace fwtest
