// The document's reader-writer lock: re-entry on one thread, exclusion across threads.
#include <atomic>
#include <chrono>
#include <thread>

#include "standalone/common/DocRWLock.h"
#include "tests/standalone/doc/DocFixture.h"

namespace qztest
{
namespace
{

using namespace std::chrono_literals;

TEST(DocLock, WriterMayReenterAndReadUnderItsWriteLock)
{
    qzhost::DocRWLock l;
    ASSERT_EQ(l.LockWrite(-1), S_OK);
    ASSERT_EQ(l.LockWrite(-1), S_OK); // the colour decision takes it again
    ASSERT_EQ(l.LockRead(-1), S_OK);  // image rows read under the run's exclusive lock
    EXPECT_TRUE(l.HeldForWriteByThisThread());
    EXPECT_EQ(l.UnlockRead(), S_OK);
    EXPECT_EQ(l.UnlockWrite(), S_OK);
    EXPECT_TRUE(l.HeldForWriteByThisThread());
    EXPECT_EQ(l.UnlockWrite(), S_OK);
    EXPECT_FALSE(l.HeldForWriteByThisThread());
    EXPECT_EQ(l.UnlockWrite(), E_UNEXPECTED);
    EXPECT_EQ(l.UnlockRead(), E_UNEXPECTED);
}

TEST(DocLock, WriteExcludesOtherThreadsUntilReleased)
{
    qzhost::DocRWLock l;
    ASSERT_EQ(l.LockWrite(-1), S_OK);
    std::atomic<int> stage{0};
    std::thread other([&] {
        EXPECT_EQ(l.LockRead(0), S_FALSE);   // a try fails at once
        EXPECT_EQ(l.LockWrite(20), S_FALSE); // a bounded wait runs out
        stage = 1;
        EXPECT_EQ(l.LockRead(-1), S_OK); // waits for the writer
        stage = 2;
        EXPECT_EQ(l.UnlockRead(), S_OK);
    });
    while (stage.load() < 1)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(stage.load(), 1); // still waiting
    ASSERT_EQ(l.UnlockWrite(), S_OK);
    other.join();
    EXPECT_EQ(stage.load(), 2);
}

TEST(DocLock, ReadersShareAndAWriterWaitsForThem)
{
    qzhost::DocRWLock l;
    ASSERT_EQ(l.LockRead(-1), S_OK);
    std::atomic<bool> written{false};
    std::thread reader([&] {
        EXPECT_EQ(l.LockRead(0), S_OK); // readers share
        EXPECT_EQ(l.UnlockRead(), S_OK);
    });
    reader.join();
    std::thread writer([&] {
        EXPECT_EQ(l.LockWrite(-1), S_OK);
        written = true;
        EXPECT_EQ(l.UnlockWrite(), S_OK);
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(written.load());
    ASSERT_EQ(l.LockRead(-1), S_OK); // a reader re-enters even while a writer waits
    ASSERT_EQ(l.UnlockRead(), S_OK);
    ASSERT_EQ(l.UnlockRead(), S_OK);
    writer.join();
    EXPECT_TRUE(written.load());
}

TEST(DocLock, OnlyReaderMayTakeTheWriteLockButNotWhileOthersRead)
{
    qzhost::DocRWLock l;
    ASSERT_EQ(l.LockRead(-1), S_OK);
    ASSERT_EQ(l.LockWrite(0), S_OK); // the only reader
    ASSERT_EQ(l.UnlockWrite(), S_OK);

    std::atomic<bool> holding{false}, release{false};
    std::thread other([&] {
        EXPECT_EQ(l.LockRead(-1), S_OK);
        holding = true;
        while (!release.load())
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(l.UnlockRead(), S_OK);
    });
    while (!holding.load())
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(l.LockWrite(-1), E_ACCESSDENIED); // waiting would dead-lock with the other reader
    release = true;
    other.join();
    ASSERT_EQ(l.UnlockRead(), S_OK);
}

TEST(DocLock, TheDocumentAnswersTheLockInterface)
{
    TestDir dir;
    PdfBuilder b;
    b.AddPage();
    Opened o = OpenPdf(b.WriteTo(dir / "lock.pdf"));
    ASSERT_EQ(o.hr, S_OK);
    ComPtr<IQZK_DocLock> lock = o.doc.As<IQZK_DocLock>();
    ASSERT_TRUE(lock);
    ASSERT_EQ(lock->LockWrite(-1), S_OK);
    // Saving takes the read lock: the thread that holds the write lock may still save.
    EXPECT_EQ(
        o.doc->SaveToFile(Bstr(std::string_view((dir / "out.pdf").string())).get(), nullptr, 0),
        S_OK);
    // The object-level document answers the same lock: its exclusive Lock is the write side.
    ComPtr<IQZS_Document> cos;
    ASSERT_EQ(o.doc->GetCosDocument(cos.put()), S_OK);
    ComPtr<IQZK_DocLock> cosLock = cos.As<IQZK_DocLock>();
    ASSERT_TRUE(cosLock);
    std::thread other([&] {
        EXPECT_EQ(lock->LockRead(0), S_FALSE);
        EXPECT_EQ(cos->Lock(0), S_FALSE);
        EXPECT_EQ(cosLock->LockRead(0), S_FALSE);
    });
    other.join();
    ASSERT_EQ(cos->Lock(-1), S_OK); // the holder re-enters through either document
    ASSERT_EQ(cosLock->LockRead(-1), S_OK);
    EXPECT_EQ(cosLock->UnlockRead(), S_OK);
    EXPECT_EQ(cos->Unlock(), S_OK);
    EXPECT_EQ(lock->UnlockWrite(), S_OK);
    EXPECT_EQ(lock->UnlockWrite(), E_UNEXPECTED);
    std::thread after([&] {
        EXPECT_EQ(cos->Lock(0), S_OK);
        EXPECT_EQ(cos->Unlock(), S_OK);
    });
    after.join();
}

} // namespace
} // namespace qztest
