// The "AUX" services beside parameter containers, and files of the "AFS" extension.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

#include "host/IAFS.h"
#include "host/IAUX.h"
#include "host/IQZW.h"
#include "platform/bstr.h"
#include "platform/stream.h"
#include "standalone/app/AuxLibrary.h"
#include "standalone/app/FileSystem.h"

namespace fs = std::filesystem;

namespace
{

// Each test gets a fresh message log and a service library built on it, and calls memory blocks,
// integer sets, matrix scaling, the log, cancel codes and file objects through that library. A
// second fixture gives each file test its own temporary directory and opens files in two steps,
// first a name object from a path and then the file from that name. No state passes from one test
// to the next. Where a call can fail, the tests check both the result code and what is left in the
// output value.
class AuxTest : public ::testing::Test
{
protected:
    ComPtr<qzhost::HostMessageLog> log = qzhost::CreateMessageLog();
    // Members are initialised in declaration order, so the log must stay above this line: it is
    // passed in here.
    ComPtr<IAUX_Library> aux = qzhost::CreateAuxLibrary(log);
};

TEST_F(AuxTest, MemoryBlocksAreZeroFilledWritableAndReadInChunks)
{
    ComPtr<IMemBlock> b;
    ASSERT_EQ(aux->CreateMemBlock(64, b.put()), S_OK);
    BYTE* data = nullptr;
    std::size_t size = 0;
    b->GetData(&data);
    b->GetSize(&size);
    ASSERT_EQ(size, 64u);
    // The caller may rely on the zeros, so every byte is checked before anything is written.
    for (std::size_t i = 0; i < size; ++i)
        ASSERT_EQ(data[i], 0) << i;
    // A renderer writes through the pointer; the block sees it, the pointer stays the same.
    for (std::size_t i = 0; i < size; ++i)
        data[i] = BYTE(i);
    BYTE* again = nullptr;
    b->GetData(&again);
    EXPECT_EQ(again, data);

    std::vector<BYTE> tail(100);
    // The tail starts at 64 so that the joined block holds 0 to 163 and byte i equals i
    // throughout, which one loop can check later.
    std::iota(tail.begin(), tail.end(), BYTE(64));
    ASSERT_EQ(b->Append(tail.data(), tail.size()), S_OK);
    b->GetSize(&size);
    ASSERT_EQ(size, 164u);

    // Chunked read as the copy helpers do it: 50 + 50 + 50 + 14, then nothing.
    std::vector<BYTE> all;
    BYTE chunk[50];
    std::size_t offset = 0, got = 0;
    HRESULT hr;
    // A short last read can report S_FALSE and still deliver bytes, so the condition also looks at
    // the count; stopping on the code alone would lose the final 14 bytes.
    while ((hr = b->Read(offset, chunk, sizeof chunk, &got)) == S_OK || got > 0) {
        all.insert(all.end(), chunk, chunk + got);
        offset += got;
        if (hr == S_FALSE) break;
    }
    ASSERT_EQ(all.size(), 164u);
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], BYTE(i)) << i;
    // An offset equal to the size is the end of the data: S_FALSE with a count of zero, not an
    // error.
    EXPECT_EQ(b->Read(164, chunk, sizeof chunk, &got), S_FALSE);
    EXPECT_EQ(got, 0u);

    // Appending the block's own bytes (which may move them) copies the right bytes.
    b->GetData(&data);
    ASSERT_EQ(b->Append(data, 164), S_OK);
    b->GetSize(&size);
    ASSERT_EQ(size, 328u);
    // The pointer is fetched again because the append may have moved the storage and left the old
    // one dangling.
    b->GetData(&data);
    EXPECT_EQ(std::memcmp(data, data + 164, 164), 0);
    // A null source is an error only when there are bytes to copy; with length zero it succeeds
    // and adds nothing.
    EXPECT_EQ(b->Append(nullptr, 3), E_POINTER);
    EXPECT_EQ(b->Append(nullptr, 0), S_OK);

    ComPtr<IMemBlock> empty;
    ASSERT_EQ(aux->CreateMemBlock(0, empty.put()), S_OK);
    empty->GetSize(&size);
    EXPECT_EQ(size, 0u);
}

TEST_F(AuxTest, IntSetsKeepDistinctValuesInOrder)
{
    ComPtr<IAUX_IntSet> s;
    ASSERT_EQ(aux->CreateIntSet(1, s.put()), S_OK);
    // Six additions with 70 and 3 repeated leave four values. Adding a duplicate still returns
    // S_OK, so the code does not tell whether the set grew.
    for (LONG v : {70, 3, 0, 70, 65535, 3})
        EXPECT_EQ(s->Add(v, -1), S_OK);
    EXPECT_EQ(s->Add(-4, -1), E_INVALIDARG);
    LONG count = 0;
    s->GetCount(&count);
    ASSERT_EQ(count, 4);
    LONG expected[] = {0, 3, 70, 65535};
    for (LONG i = 0; i < 4; ++i) {
        LONG v = -1;
        EXPECT_EQ(s->GetItem(i, &v), S_OK);
        EXPECT_EQ(v, expected[i]);
    }
    LONG v;
    EXPECT_EQ(s->GetItem(4, &v), E_INVALIDARG);
    VARIANT_BOOL has = 0;
    s->Contains(70, &has);
    EXPECT_TRUE(has);
    s->Contains(71, &has);
    EXPECT_FALSE(has);
}

TEST_F(AuxTest, ScaleMatrixScalesCoordinatesBeforeTheMatrix)
{
    ComPtr<IAUX_Math> math;
    ASSERT_EQ(aux->GetMath(math.put()), S_OK);
    const double m[6] = {0, 2, -3, 0, 100, 50}; // rotate and scale, then move
    double r[6];
    // The scale acts on the point first. For (7, -3) the scaled point is (3.5, -12), and m takes
    // it to (-12 * -3 + 100, 3.5 * 2 + 50) = (136, 57); the result matrix must give the same from
    // the unscaled point.
    ASSERT_EQ(math->ScaleMatrix(m, 0.5, 4.0, r), S_OK);
    auto apply = [](const double* t, double x, double y) {
        return std::pair{x * t[0] + y * t[2] + t[4], x * t[1] + y * t[3] + t[5]};
    };
    for (auto [x, y] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {7.0, -3.0}}) {
        auto viaR = apply(r, x, y);
        auto viaM = apply(m, x * 0.5, y * 4.0);
        EXPECT_DOUBLE_EQ(viaR.first, viaM.first);
        EXPECT_DOUBLE_EQ(viaR.second, viaM.second);
    }
    // Source and result may be the same array. The move (5, 6) stays as it is, because scaling
    // before the matrix touches only the first four numbers.
    double inPlace[6] = {1, 0, 0, 1, 5, 6};
    math->ScaleMatrix(inPlace, 2, 3, inPlace);
    EXPECT_EQ(std::vector<double>(inPlace, inPlace + 6), (std::vector<double>{2, 0, 0, 3, 5, 6}));
}

TEST_F(AuxTest, MessageLogEchoesAndKeepsMessages)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The log echoes into a pipe, so the test can read exactly what was printed. The few short
    // lines fit in the pipe's buffer, so writing them before anyone reads does not block.
    auto own = qzhost::CreateMessageLog(fds[1]);
    auto lib = qzhost::CreateAuxLibrary(own);
    ComPtr<IAUX_MessageLog> l;
    ASSERT_EQ(lib->GetMessageLog(l.put()), S_OK);
    ASSERT_TRUE(l);
    l->AddMessage(AUX_MSG_ERROR, u"Font Ä is not embedded", 0, 0);
    l->AddMessage(AUX_MSG_WARNING, u"Transparency removed", 0, 0);
    // Turning the echo off affects only the printing; the third message is still kept, as the
    // count of three below shows.
    own->SetEcho(false);
    l->AddMessage(AUX_MSG_WARNING, u"quiet", 0, 0);
    // The write end must be closed before the loop, or read would wait for more data instead of
    // returning 0 at the end.
    close(fds[1]);
    std::string echoed;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        echoed.append(buf, std::size_t(n));
    close(fds[0]);
    EXPECT_EQ(echoed, "error: Font Ä is not embedded\nwarning: Transparency removed\n");
    auto msgs = own->Messages();
    ASSERT_EQ(msgs.size(), 3u);
    EXPECT_EQ(msgs[0].type, AUX_MSG_ERROR);
    // The kept text has no "error: " prefix; that belongs to the echoed line, and the kind is held
    // in the type field.
    EXPECT_EQ(msgs[0].text, "Font Ä is not embedded");
    EXPECT_EQ(msgs[2].text, "quiet");
    own->Clear();
    EXPECT_TRUE(own->Messages().empty());
}

TEST_F(AuxTest, CancelCodes)
{
    struct Case {
        HRESULT code;
        bool cancel;
    } cases[] = {{E_CANCELLED, true}, {E_ABORT, true},       {E_FAIL, false},
                 {S_OK, false},       {E_INVALIDARG, false}, {HRESULT_FROM_WIN32(2), false}};
    for (auto c : cases) {
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so the last check fails if the
        // call leaves the value untouched.
        VARIANT_BOOL v = 7;
        ASSERT_EQ(aux->IsCancelCode(c.code, &v), S_OK);
        EXPECT_EQ(v != 0, c.cancel) << std::hex << c.code;
        EXPECT_TRUE(v == VARIANT_TRUE || v == VARIANT_FALSE);
    }
}

TEST_F(AuxTest, FileObjectsNameTheirPath)
{
    ComPtr<IUnknown> f;
    ASSERT_EQ(aux->CreateFileObject(u"/tmp/out é.pdf", f.put()), S_OK);
    auto src = ComPtr<IQZW_FileSource>::FromUnknown(f.get());
    ASSERT_TRUE(src);
    Bstr p;
    src->GetPath(p.put());
    EXPECT_EQ(p.view(), u"/tmp/out é.pdf");
    // The same path is available as UTF-16 through the interface and as UTF-8 through the helper;
    // the accented letter checks the conversion.
    EXPECT_EQ(qzhost::PathOf(f.get()), "/tmp/out é.pdf");
    ComPtr<IUnknown> none;
    EXPECT_EQ(aux->CreateFileObject(u"", none.put()), E_INVALIDARG);
    EXPECT_FALSE(none);
}

class FilesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the unique name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/qz-afs-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        auto lib = qzhost::CreateFileSystemLibrary();
        ASSERT_EQ(lib->GetFileSystem(fsys.put()), S_OK);
        ASSERT_TRUE(fsys);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Opens a path and checks the outcome against the expected code. It uses EXPECT because the
    // ASSERT macros return without a value and cannot be used in a function that returns one;
    // callers therefore test the pointer themselves.
    ComPtr<IAFS_File> Open(const fs::path& p, LONG mode, HRESULT expect = S_OK)
    {
        ComPtr<IUnknown> name;
        EXPECT_EQ(fsys->NameFromPath(qz::Utf8ToUtf16(p.string()).c_str(), 0, name.put()), S_OK);
        ComPtr<IAFS_File> f;
        EXPECT_EQ(fsys->OpenFile(name.get(), mode, f.put()), expect) << p;
        return f;
    }

    fs::path dir;
    ComPtr<IAFS_FileSystem> fsys;
};

TEST_F(FilesTest, WriteThenReadThroughTheFileAndItsStream)
{
    fs::path p = dir / "embedded.pdf";
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += char('a' + i % 26);
    {
        auto f = Open(p, AFS_OPEN_WRITE);
        ASSERT_TRUE(f);
        ULONG written = 0;
        ASSERT_EQ(f->Write(content.data(), 3000, &written, nullptr, nullptr), S_OK);
        EXPECT_EQ(written, 3000u);
        // The count of written bytes is optional, so null is accepted.
        ASSERT_EQ(f->Write(content.data() + 3000, 2000, nullptr, nullptr, nullptr), S_OK);
        EXPECT_EQ(f->Seek(0, 0), S_OK);
        EXPECT_EQ(f->Flush(), S_OK);
        char c;
        // The count starts at 9 to show that a refused read resets it to 0.
        ULONG got = 9;
        EXPECT_EQ(f->Read(&c, 1, &got), E_ACCESSDENIED);
        EXPECT_EQ(got, 0u);
    }
    EXPECT_EQ(fs::file_size(p), 5000u);

    auto f = Open(p, AFS_OPEN_READ);
    ASSERT_TRUE(f);
    std::string back(4096, '\0');
    ULONG got = 0;
    EXPECT_EQ(f->Read(back.data(), 4096, &got), S_OK);
    EXPECT_EQ(got, 4096u);
    // 5000 - 4096 = 904 bytes remain. A read that gets less than it asked for returns S_FALSE, so
    // the count must be looked at before the code is taken as the end.
    EXPECT_EQ(f->Read(back.data(), 4096, &got), S_FALSE);
    EXPECT_EQ(got, 904u);
    EXPECT_EQ(f->Read(back.data(), 4096, &got), S_FALSE);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(f->Write("x", 1, nullptr, nullptr, nullptr), E_ACCESSDENIED);

    // The same file as IStream shares its position.
    auto s = ComPtr<IStream>::FromUnknown(f.get());
    ASSERT_TRUE(s);
    std::uint64_t size = 0, pos = 0;
    EXPECT_EQ(s->GetSize(&size), S_OK);
    EXPECT_EQ(size, 5000u);
    // Position 26 holds 'a' again, since the content repeats every 26 letters. Reading "ab"
    // through the stream shows that it follows the seek made on the file.
    ASSERT_EQ(f->Seek(26, 0), S_OK);
    char two[2];
    ASSERT_EQ(s->Read(two, 2, &got), S_OK);
    EXPECT_EQ(std::string(two, 2), "ab");
    EXPECT_EQ(s->Seek(-1, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos, 4999u);
    EXPECT_EQ(s->Seek(0, 7, &pos), E_INVALIDARG);
    ASSERT_EQ(s->Seek(0, STREAM_SEEK_SET, &pos), S_OK);
    EXPECT_EQ(qz::ReadAll(s.get()), std::vector<std::uint8_t>(content.begin(), content.end()));
}

TEST_F(FilesTest, WritingReplacesAnExistingFile)
{
    fs::path p = dir / "old.bin";
    std::ofstream(p) << "a much longer previous content";
    auto f = Open(p, AFS_OPEN_WRITE);
    ASSERT_TRUE(f);
    f->Write("new", 3, nullptr, nullptr, nullptr);
    // Dropping the reference releases the file before it is read back by other means.
    f = nullptr;
    std::ifstream in(p);
    std::string s((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(s, "new");
}

TEST_F(FilesTest, ErrorsAreClear)
{
    Open(dir / "missing.pdf", AFS_OPEN_READ, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    Open(dir / "no-such-dir" / "x.pdf", AFS_OPEN_WRITE, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    Open(dir, AFS_OPEN_READ, E_FAIL); // a directory is not a file
    // An unknown mode is refused before the disk is touched, so no empty file is left behind.
    Open(dir / "any", 5, E_INVALIDARG);
    EXPECT_FALSE(fs::exists(dir / "any"));
    ComPtr<IUnknown> name;
    EXPECT_EQ(fsys->NameFromPath(u"", 0, name.put()), E_INVALIDARG);
    ComPtr<IAFS_File> f;
    EXPECT_EQ(fsys->OpenFile(nullptr, AFS_OPEN_READ, f.put()), E_POINTER);
    // An object that names no file.
    ComPtr<IMemBlock> notAName;
    auto aux = qzhost::CreateAuxLibrary(nullptr);
    aux->CreateMemBlock(0, notAName.put());
    // A null name is E_POINTER, while a real object that cannot supply a path is E_INVALIDARG.
    EXPECT_EQ(fsys->OpenFile(notAName.get(), AFS_OPEN_READ, f.put()), E_INVALIDARG);
}

} // namespace
