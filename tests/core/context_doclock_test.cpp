// DocLockGuard over the stand-in host's document lock, on a real PDF; and the document that
// converters find through their parent chain.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/CConfig.h"
#include "core/DocLockGuard.h"
#include "core/LeveledConverter.h"
#include "standalone/app/Application.h"
#include "standalone/app/Cab.h"
#include "tests/support/corpus.h"

namespace
{

// Opens a real PDF through the application's core extension and offers a probe of its lock from a
// second thread. The members are released in reverse order: document, library, then application.
class OpenDocument : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app_ = qzhost::CreateApplication();
        ComPtr<IUnknown> ext;
        ASSERT_EQ(app_->GetExtension(u"QZK", ext.put()), S_OK);
        core_ = ext.As<IQZK_Library>();
        ASSERT_TRUE(core_);
        doc_ = Open();
        ASSERT_TRUE(doc_);
    }
    // Every call opens the file again. The parent chain test relies on getting a second, distinct
    // document this way.
    ComPtr<IQZK_Document> Open()
    {
        std::u16string path = qz::Utf8ToUtf16((qztest::DataDir() / "sample.pdf").string());
        ComPtr<IQZK_Document> d;
        EXPECT_EQ(core_->OpenDocumentFromFile(path.c_str(), nullptr, nullptr, 0, 0, d.put()), S_OK);
        return d;
    }
    ComPtr<IQZK_DocLock> Lock() { return doc_.As<IQZK_DocLock>(); }

    // Whether another thread can take the lock at once (and gives it back).
    bool OtherThreadGets(bool write)
    {
        // The probe needs a thread of its own, because the calling thread may be the one holding
        // the lock. The async policy guarantees that, where a deferred call would run on the
        // caller. get() waits for the result, so the captured references stay valid.
        ComPtr<IQZK_DocLock> lock = Lock();
        return std::async(std::launch::async,
                          [&] {
                              HRESULT hr = write ? lock->LockWrite(0) : lock->LockRead(0);
                              // Unlocks on the thread that locked, and only after success, so the
                              // probe leaves the lock as it found it.
                              if (hr == S_OK) write ? lock->UnlockWrite() : lock->UnlockRead();
                              return hr == S_OK;
                          })
            .get();
    }

    ComPtr<qzhost::HostApplication> app_;
    ComPtr<IQZK_Library> core_;
    ComPtr<IQZK_Document> doc_;
};

TEST_F(OpenDocument, ExclusiveGuardKeepsOtherThreadsOutUntilScopeEnd)
{
    // Shows that the lock is free at the start; otherwise the refusals below would prove nothing
    // about the guard.
    ASSERT_TRUE(OtherThreadGets(true));
    {
        DocLockGuard guard(ComPtr<IUnknown>(doc_.get()), true);
        EXPECT_TRUE(guard.IsLocked());
        EXPECT_FALSE(OtherThreadGets(false));
        EXPECT_FALSE(OtherThreadGets(true));
    }
    EXPECT_TRUE(OtherThreadGets(true)) << "released at scope end";
}

TEST_F(OpenDocument, SharedGuardLetsReadersInAndKeepsWritersOut)
{
    {
        DocLockGuard guard(ComPtr<IUnknown>(doc_.get()), false);
        EXPECT_TRUE(guard.IsLocked());
        EXPECT_FALSE(guard.IsExclusive());
        EXPECT_TRUE(OtherThreadGets(false));
        EXPECT_FALSE(OtherThreadGets(true));
    }
    EXPECT_TRUE(OtherThreadGets(true));
}

TEST_F(OpenDocument, ObjectWithoutLockInterfaceIsNotLocked)
{
    // A cabinet lacks the lock interface. The guard accepts it without raising and reports that it
    // holds nothing, unlike a null object, which raises E_POINTER.
    ComPtr<IAUX_Cab> notADocument = qzhost::CreateEmptyCab();
    DocLockGuard guard(ComPtr<IUnknown>(notADocument.get()), true);
    EXPECT_FALSE(guard.IsLocked());
    EXPECT_TRUE(OtherThreadGets(true));
}

TEST_F(OpenDocument, MissingDocumentRaisesEPointer)
{
    try {
        DocLockGuard guard(nullptr, true);
        FAIL() << "a missing document was taken as locked";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_POINTER);
    }
}

// A root that keeps a document, as the document drivers do.
class KeepingRoot : public LeveledConverter
{
public:
    using LeveledConverter::LeveledConverter;
    // Answers from the field at every call and keeps no earlier answer, so the test can change
    // what the root reports.
    ComPtr<IQZK_Document> GetDocument() override { return kept; }
    ComPtr<IQZK_Document> kept;
};

// Does not override GetDocument, so the base class's search through the parents is what gets
// tested.
class Leaf : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    int GetLevel() const override { return kLevelPage; }
};

TEST_F(OpenDocument, GetDocumentAsksTheParentChainOnceAndKeepsTheAnswer)
{
    CConfig ctx;
    KeepingRoot root(&ctx, 100);
    struct PageLevel : LeveledConverter {
        using LeveledConverter::LeveledConverter;
        int GetLevel() const override { return kLevelPage; }
    };
    auto pageLevel = std::make_unique<PageLevel>(&ctx, 200);
    // Taken before the move, since the unique_ptr is empty afterwards. The pointer is valid as
    // long as root, which then owns the converter.
    PageLevel* pl = pageLevel.get();
    root.AddConverter(std::move(pageLevel));
    auto leaf = std::make_unique<Leaf>(&ctx, 201);
    Leaf* lf = leaf.get();
    // Added to the root but placed below the page level converter, as the next check shows. A
    // lookup from the leaf therefore passes through two parents.
    root.AddConverter(std::move(leaf));
    ASSERT_EQ(lf->GetParent(), pl);

    // Nothing known yet anywhere: empty, and nothing is cached.
    EXPECT_FALSE(lf->GetDocument());
    root.kept = doc_;
    ComPtr<IQZK_Document> got = lf->GetDocument();
    EXPECT_EQ(got.get(), doc_.get()) << "through the page level to the root";
    // The first answer holds even when the root now answers another document.
    ComPtr<IQZK_Document> other = Open();
    // If both were the same object, the checks below would pass even without a kept answer.
    ASSERT_NE(other.get(), doc_.get());
    root.kept = other;
    EXPECT_EQ(lf->GetDocument().get(), doc_.get());
    // The leaf's request went through the page level, which has kept the first document as well.
    EXPECT_EQ(pl->GetDocument().get(), doc_.get());
}

} // namespace
