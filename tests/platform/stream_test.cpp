/*
 * Checks the stream objects behind IStream, one kept in memory and one on a file, along with the
 * helper that reads a stream to its end. The memory tests follow one position through reads, seeks
 * and writes, so their steps depend on their order. The file tests work in a fresh directory and
 * write a file before reading it back. A last stream lies about its size to show that the helper
 * trusts the data and not the claim.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/coclass.h"
#include "platform/limits.h"
#include "platform/stream.h"

namespace
{

// Takes a std::string so that zero bytes survive, provided the caller gives the length, as the
// tests with "\0" do.
std::vector<std::uint8_t> Bytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

TEST(MemoryStream, ReadSeekWriteAndSize)
{
    ComPtr<IStream> s = qz::CreateMemoryStream(Bytes("hello world"));
    char buf[8] = {};
    ULONG got = 0;
    EXPECT_EQ(s->Read(buf, 5, &got), S_OK);
    EXPECT_EQ(std::string(buf, got), "hello");
    std::uint64_t pos = 0;
    // The text has 11 bytes, so 5 back from the end is position 6, the "w" of "world".
    EXPECT_EQ(s->Seek(-5, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos, 6u);
    // S_FALSE still counts as success: 5 of the 8 bytes asked for were delivered, and got says so.
    EXPECT_EQ(s->Read(buf, 8, &got), S_FALSE); // short read at the end
    EXPECT_EQ(std::string(buf, got), "world");
    EXPECT_EQ(s->Seek(-1, STREAM_SEEK_SET, &pos), E_INVALIDARG);

    // Writing past the end fills the gap with zeros.
    EXPECT_EQ(s->Seek(13, STREAM_SEEK_SET, nullptr), S_OK);
    ULONG written = 0;
    EXPECT_EQ(s->Write("!", 1, &written), S_OK);
    EXPECT_EQ(written, 1u);
    // The pointer looks into the stream's live buffer, which is why the check after SetSize can
    // use it again without another call.
    const auto* data = qz::MemoryStreamData(s.get());
    ASSERT_NE(data, nullptr);
    // 11 bytes of text, zeros at positions 11 and 12, and "!" at 13 make 14. The explicit length
    // is needed because the literal contains zeros.
    EXPECT_EQ(*data, Bytes(std::string("hello world\0\0!", 14)));
    std::uint64_t size = 0;
    EXPECT_EQ(s->GetSize(&size), S_OK);
    EXPECT_EQ(size, 14u);
    EXPECT_EQ(s->SetSize(5), S_OK);
    EXPECT_EQ(*data, Bytes("hello"));
}

TEST(MemoryStream, ReadAllFromCurrentPosition)
{
    std::vector<std::uint8_t> big(200000);
    // Neighbouring bytes differ, so a byte lost or doubled where two reads meet would show up in
    // the comparison.
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = std::uint8_t(i * 7);
    ComPtr<IStream> s = qz::CreateMemoryStream(big);
    ASSERT_EQ(s->Seek(10, STREAM_SEEK_SET, nullptr), S_OK);
    std::vector<std::uint8_t> rest = qz::ReadAll(s.get());
    EXPECT_EQ(rest, std::vector<std::uint8_t>(big.begin() + 10, big.end()));
    // The first call left the position at the end, and the second does not rewind.
    EXPECT_TRUE(qz::ReadAll(s.get()).empty());
}

class FileStreamTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/qz-stream-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        // rmdir removes only an empty directory, so the file has to go first. Every test here uses
        // the name "f" for that reason; when no such file exists, unlink just fails.
        std::string file = dir_ + "/f";
        ::unlink(file.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_F(FileStreamTest, WriteThenReadBack)
{
    std::string path = dir_ + "/f";
    {
        // The inner scope releases the writer before the file is opened for reading.
        ComPtr<IStream> w = qz::CreateFileStream(path, "w");
        ULONG n = 0;
        EXPECT_EQ(w->Write("abc\0def", 7, &n), S_OK);
        EXPECT_EQ(n, 7u);
        // A read of zero bytes succeeds even on a write stream and with a null buffer.
        EXPECT_EQ(w->Read(nullptr, 0, nullptr), S_OK);
    }
    ComPtr<IStream> r = qz::CreateFileStream(path, "r");
    std::uint64_t size = 0;
    EXPECT_EQ(r->GetSize(&size), S_OK);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(qz::ReadAll(r.get()), Bytes(std::string("abc\0def", 7)));
    ULONG n = 0;
    EXPECT_EQ(r->Write("x", 1, &n), E_ACCESSDENIED); // a read stream never changes the file
    // Only a memory stream has a buffer to show; for a file stream the result is null.
    EXPECT_EQ(qz::MemoryStreamData(r.get()), nullptr);
}

TEST_F(FileStreamTest, ErrorsRaiseComError)
{
    // A missing parent directory is reported with the same code as a missing file, while a
    // directory opened as a file and an unknown mode both count as bad arguments.
    struct Case {
        std::string path;
        const char* mode;
        HRESULT hr;
    } cases[] = {
        {dir_ + "/missing", "r", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {dir_ + "/no/such/dir/f", "w", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {dir_, "r", E_INVALIDARG}, // a directory
        {dir_ + "/f", "rw", E_INVALIDARG},
    };
    for (const Case& c : cases) {
        try {
            qz::CreateFileStream(c.path, c.mode);
            ADD_FAILURE() << c.path << " opened";
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), c.hr) << c.path;
        }
    }
}

} // namespace

namespace
{

// A stream whose size claim is far beyond its data.
class OverstatingStream final : public cCoClassUnknownT<OverstatingStream, IStream>
{
public:
    HRESULT Read(void* buffer, ULONG cb, ULONG* read) override
    {
        // Limits the copy to what is left. A first request for 4096 bytes copies 10 and returns
        // S_FALSE; the next one copies 0.
        const ULONG n = std::min<ULONG>(cb, ULONG(data_.size() - pos_));
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        if (read) *read = n;
        return n < cb ? S_FALSE : S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) override
    {
        // Only the question "where am I" is answered, a move of 0 from the current position; real
        // moves are refused.
        if (origin != STREAM_SEEK_CUR || move != 0) return E_NOTIMPL;
        if (newPosition) *newPosition = pos_;
        return S_OK;
    }
    HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return S_OK; }
    // Claims 2 to the power of 50 bytes, about 1.1 petabytes, against the 10 in data_.
    HRESULT GetSize(std::uint64_t* size) override
    {
        *size = std::uint64_t(1) << 50;
        return S_OK;
    }

private:
    std::string data_ = "ten bytes!";
    std::size_t pos_ = 0;
};

// ReadAll takes a stream's size only as a hint: a claim of a petabyte reserves no more than
// the hint limit, and the data that is there is read whole.
TEST(MemoryStream, ReadAllReservesNoMoreThanTheHintLimit)
{
    ComPtr<IStream> s = MakeCom<OverstatingStream, IStream>();
    std::vector<std::uint8_t> all = qz::ReadAll(s.get());
    EXPECT_EQ(all, Bytes("ten bytes!"));
    // The capacity shows what was reserved, which the size alone would not.
    EXPECT_LE(all.capacity(), qz::limits::kStreamReserveHint);
}

} // namespace
