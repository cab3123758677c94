// The re-readable stream, the chunked copies and the Flate stream makers over real stream
// objects of small PDFs built with qpdf and opened through the stand-in structure library.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "core/BitReader.h"
#include "core/BitWriter.h"
#include "core/CConfig.h"
#include "core/PDFA_ReusableStream.h"
#include "core/PdfNameAtomTable.h"
#include "standalone/app/AuxLibrary.h"
#include "standalone/app/FileSystem.h"
#include "standalone/cos/Cos.h"

namespace
{

using Bytes = std::vector<std::uint8_t>;

// Compresses in one call: the buffer starts at the worst-case size, so compress can't run out of
// room, and is then cut to the length that compress wrote back into size.
std::string Deflate(const Bytes& in)
{
    uLongf size = compressBound(uLong(in.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, in.data(), uLong(in.size())),
              Z_OK);
    // Without this cut the unused zero bytes would stay behind the zlib data and be stored as part
    // of the stream.
    out.resize(size);
    return out;
}

// Writes each four bytes as one big-endian number in five base-85 digits. A tail of n bytes is
// padded with zeros and keeps only n + 1 digits. For "a", v is 0x61000000, whose first two digits
// are 31 and 14, so the result is "@/~>".
std::string Ascii85(const std::string& in)
{
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 4) {
        std::size_t n = std::min<std::size_t>(4, in.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k)
            v = v << 8 | (k < n ? std::uint8_t(in[i + k]) : 0);
        // Only a full group may become 'z'. A shorter tail of zeros needs its digits, because
        // their count tells the decoder how many bytes there were: one zero byte gives "!!".
        if (n == 4 && v == 0) {
            out += 'z';
            continue;
        }
        char c[5];
        // The remainder yields the lowest digit first, so the array is filled from the back.
        for (int k = 4; k >= 0; --k) {
            c[k] = char('!' + v % 85);
            v /= 85;
        }
        out.append(c, n + 1);
    }
    return out + "~>";
}

// The same n and seed give the same bytes on each run. About six in seven are letters from 'a' to
// 'd', which compress well; the rest take arbitrary values, so zero and high bytes are tested too.
Bytes Pattern(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = std::uint8_t(rng() % 7 == 0 ? rng() : 'a' + rng() % 4);
    return b;
}

// The static is initialised on the first call only, so all blocks in these tests come from one
// library.
ComPtr<IAUX_Library> Aux()
{
    static ComPtr<IAUX_Library> aux = [] {
        auto log = qzhost::CreateMessageLog();
        log->SetEcho(false);
        return qzhost::CreateAuxLibrary(log);
    }();
    return aux;
}

// Uses EXPECT because googletest's ASSERT macros need a function returning void. Empty content
// skips Append, which leaves the block as created.
ComPtr<IMemBlock> NewBlock(const Bytes& content = {})
{
    ComPtr<IMemBlock> block;
    EXPECT_EQ(Aux()->CreateMemBlock(0, block.put()), S_OK);
    if (!content.empty()) {
        EXPECT_EQ(block->Append(content.data(), content.size()), S_OK);
    }
    return block;
}

Bytes Contents(IMemBlock* block)
{
    std::size_t size = 0;
    EXPECT_EQ(block->GetSize(&size), S_OK);
    Bytes out(size);
    std::size_t read = 0;
    // An empty vector's data() may be null, so a block of size 0 is not read at all.
    if (size) {
        EXPECT_EQ(block->Read(0, out.data(), size, &read), S_OK);
    }
    return out;
}

// A small PDF with streams under catalog keys, written by qpdf and reopened from memory
// through the structure library.
class Streams : public ::testing::Test
{
protected:
    // Runs before each test, so a test may replace or remove streams without affecting the next. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        ASSERT_EQ(RegisterPdfNameAtoms(qzs::StructureLibrary().get()), S_OK);
        context.qzs = qzs::StructureLibrary();
        context.aux = Aux();
        // The length is above the default chunk of 65536, so a full read has to cross a chunk
        // boundary.
        data = Pattern(70000, 1);

        QPDF build;
        build.emptyPDF();
        QPDFObjectHandle root = build.getRoot();
        QPDFObjectHandle plain = QPDFObjectHandle::newStream(&build);
        // qpdf stores these bytes as they are and only records the filter, so they must already be
        // encoded to match it.
        plain.replaceStreamData(Deflate(data), QPDFObjectHandle::newName("/FlateDecode"),
                                QPDFObjectHandle::newNull());
        root.replaceKey("/Plain", build.makeIndirectObject(plain));
        QPDFObjectHandle chain = QPDFObjectHandle::newStream(&build);
        // A reader applies the filters in array order, ASCII85 first, so the encoding runs the
        // other way round: deflate, then ASCII85.
        chain.replaceStreamData(Ascii85(Deflate(data)),
                                QPDFObjectHandle::parse("[/ASCII85Decode /FlateDecode]"),
                                QPDFObjectHandle::newNull());
        root.replaceKey("/Chain", build.makeIndirectObject(chain));
        QPDFObjectHandle broken = QPDFObjectHandle::newStream(&build);
        // The low four bits of the first byte are 15 where a zlib header needs 8, so decoding
        // fails at once, before any output.
        std::string bad(500, '\xff'); // no zlib data at all
        broken.replaceStreamData(bad, QPDFObjectHandle::newName("/FlateDecode"),
                                 QPDFObjectHandle::newNull());
        root.replaceKey("/Broken", build.makeIndirectObject(broken));
        QPDFObjectHandle jbig = QPDFObjectHandle::newStream(&build);
        jbig.replaceStreamData("not decodable here", QPDFObjectHandle::newName("/JBIG2Decode"),
                               QPDFObjectHandle::newNull());
        root.replaceKey("/Jbig", build.makeIndirectObject(jbig));
        QPDFObjectHandle unknown = QPDFObjectHandle::newStream(&build);
        unknown.replaceStreamData("whatever", QPDFObjectHandle::newName("/NoSuchDecode"),
                                  QPDFObjectHandle::newNull());
        root.replaceKey("/Unknown", build.makeIndirectObject(unknown));
        // The explicit length 6 is needed because the literal holds a zero byte, at which a plain
        // C string would end after "a".
        root.replaceKey("/Text", QPDFObjectHandle::newString(std::string("a\0b(c)", 6)));

        QPDFWriter w(build);
        w.setOutputMemory();
        // A writer free to re-encode could turn the chain into a single filter, and the tests for
        // ASCII85Decode would lose their subject.
        w.setStreamDataMode(qpdf_s_preserve); // every stream as it was built
        w.write();
        file = std::shared_ptr<Buffer>(w.getBuffer());
        pdf = std::make_shared<QPDF>();
        pdf->processMemoryFile("streams.pdf", reinterpret_cast<const char*>(file->getBuffer()),
                               file->getSize());
        doc = qzs::MakeDocument(pdf);
    }

    // Takes the key without the leading slash that qpdf wants: "Plain" here finds what was stored
    // as "/Plain".
    ComPtr<IQZS_Object> Entry(const char* key)
    {
        ComPtr<IQZS_Object> root, value;
        EXPECT_EQ(doc->GetRoot(root.put()), S_OK);
        EXPECT_EQ(root->GetByName(key, value.put()), S_OK);
        return value;
    }

    // Saves the document, without the deliberately damaged streams, streams as they are, and
    // asks qpdf whether the file is sound.
    void ExpectQpdfAccepts()
    {
        // Once its key is gone nothing refers to the stream, and qpdf writes only objects it can
        // reach. The removal changes the live document, so tests call this last.
        pdf->getRoot().removeKey("/Broken");
        pdf->getRoot().removeKey("/Jbig");
        pdf->getRoot().removeKey("/Unknown");
        // The process number keeps test processes running at the same time from writing to the
        // same file.
        auto path = std::filesystem::temp_directory_path() /
                    ("streams_test_" + std::to_string(::getpid()) + ".pdf");
        const std::string name = path.string();
        QPDFWriter w(*pdf, name.c_str());
        w.setStreamDataMode(qpdf_s_preserve);
        w.write();
        std::string cmd = "qpdf --check '" + path.string() + "' > /dev/null 2>&1";
        // qpdf exits with 0 only when it has neither errors nor warnings, so a mere warning fails
        // the test as well. The tool must be on the path.
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "qpdf --check rejects the saved file";
        std::filesystem::remove(path);
    }

    CConfig context;
    // The decoded content expected of both Plain and Chain.
    Bytes data;
    // The opened document reads from this memory without copying it. It is declared before pdf, so
    // it is destroyed after it.
    std::shared_ptr<Buffer> file;
    std::shared_ptr<QPDF> pdf;
    ComPtr<IQZS_Document> doc;
};

// Callers often pass the pointer of a temporary, whose own reference ends with the calling
// statement.
StubPtr<PDFA_ReusableStream> Over(IQZS_Object* o, std::uint32_t chunk = 65536)
{
    return MakeStub<PDFA_ReusableStream>(o, chunk);
}

} // namespace

// 100000 bytes asked of 70000 decoded, in 65536-byte pieces: all 70000 come.
TEST_F(Streams, ReadInPiecesContinuesAndSeeks)
{
    auto s = Over(Entry("Plain").get());
    Bytes buf(100000, 0xEE);
    ASSERT_EQ(s->Read(buf.data(), 100000), 70000u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));
    EXPECT_EQ(s->Read(buf.data(), 10), 0u); // at the end

    // Positions count decoded bytes, so the next read starts at data[1000], wherever that lies in
    // the compressed data.
    s->Seek(1000);
    Bytes part(2500);
    ASSERT_EQ(s->Read(part.data(), 10), 10u);
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + 10, data.begin() + 1000));

    // ReadAll has a decoder of its own: the sequential reader stays where it was.
    ComPtr<IMemBlock> block = NewBlock();
    ASSERT_TRUE(s->ReadAll(block.get()));
    EXPECT_EQ(s->decodedSize, 70000u);
    EXPECT_EQ(Contents(block.get()), data);
    // The seek to 1000 and the 10 bytes read before ReadAll put the reader at 1010. Had ReadAll
    // moved it, these 20 bytes would differ.
    ASSERT_EQ(s->Read(part.data(), 20), 20u);
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + 20, data.begin() + 1010));

    // Small chunks: consecutive reads continue exactly.
    auto small = Over(Entry("Chain").get(), 1000);
    Bytes all;
    for (;;) {
        Bytes piece(2500);
        std::uint32_t got = small->Read(piece.data(), 2500);
        all.insert(all.end(), piece.begin(), piece.begin() + got);
        // A short count marks the end. As 70000 is exactly 28 times 2500, the 29th read returns 0
        // and adds nothing before the loop stops.
        if (got < 2500) break;
    }
    EXPECT_EQ(all, data);
}

// The return value says whether the filter was found, and ok whether the chain could be examined.
// Thus false with ok true is a definite no, while false with ok false leaves the question open.
TEST_F(Streams, HasFilterWalksTheChain)
{
    auto s = Over(Entry("Chain").get());
    bool ok = false;
    EXPECT_TRUE(s->HasFilter(PdfNameAtom("ASCII85Decode"), &ok));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(s->HasFilter(PdfNameAtom("FlateDecode"), &ok));
    EXPECT_FALSE(s->HasFilter(PdfNameAtom("DCTDecode"), &ok));
    EXPECT_TRUE(ok);
    // A filter that cannot be decoded is still named.
    EXPECT_TRUE(Over(Entry("Jbig").get())->HasFilter(PdfNameAtom("JBIG2Decode"), &ok));

    ComPtr<IQZS_Object> root;
    ASSERT_EQ(doc->GetRoot(root.put()), S_OK);
    // The catalog is a dictionary without stream data. It counts as having no filters, reads as
    // empty and refuses both ReadAll and SetData, all without an exception.
    auto dict = Over(root.get());
    // Reset so that the true checked below must come from this call and not from an earlier one.
    ok = false;
    EXPECT_FALSE(dict->HasFilter(PdfNameAtom("FlateDecode"), &ok));
    EXPECT_TRUE(ok);
    Bytes buf(10);
    EXPECT_EQ(dict->Read(buf.data(), 10), 0u);
    ComPtr<IMemBlock> block = NewBlock();
    EXPECT_FALSE(dict->ReadAll(block.get()));
    EXPECT_FALSE(dict->SetData(nullptr, block.get(), 0));
    EXPECT_FALSE(Over(nullptr)->HasFilter(PdfNameAtom("FlateDecode"), &ok));
    EXPECT_TRUE(ok);
}

// Damaged data: the read reports failure, never a complete copy.
TEST_F(Streams, FailuresAreReported)
{
    auto broken = Over(Entry("Broken").get());
    ComPtr<IMemBlock> block = NewBlock();
    EXPECT_FALSE(broken->ReadAll(block.get()));
    Bytes buf(300000);
    // Read gives 0 for damaged data just as it does at the end, so a caller who must tell the two
    // apart needs ReadAll.
    EXPECT_EQ(broken->Read(buf.data(), 300000), 0u);

    // Data a decoder cannot take never reads as complete.
    auto jbig = Over(Entry("Jbig").get());
    bool complete = true;
    // Both a false result and a _com_error are accepted here; only a claim of completeness fails
    // the test.
    try {
        complete = jbig->ReadAll(block.get());
    } catch (const _com_error&) {
        complete = false;
    }
    EXPECT_FALSE(complete);

    // A filter nobody knows: making the reader fails; ReadAll lets that through, Read gives 0,
    // and the filter test says it could not look.
    auto unknown = Over(Entry("Unknown").get());
    EXPECT_THROW(unknown->ReadAll(block.get()), _com_error);
    EXPECT_EQ(unknown->Read(buf.data(), 10), 0u);
    // Starts as true, so the false expected below has to be written by the call.
    bool ok = true;
    EXPECT_FALSE(unknown->HasFilter(PdfNameAtom("FlateDecode"), &ok));
    EXPECT_FALSE(ok);
}

TEST_F(Streams, SetDataEncodesAndTheFileStaysSound)
{
    auto s = Over(Entry("Chain").get());
    Bytes replacement = Pattern(40000, 3);
    ComPtr<IQZS_FilterList> filters;
    ASSERT_EQ(context.qzs->NewFilterList(filters.put()), S_OK);
    ASSERT_EQ(filters->Add(PdfNameAtom("FlateDecode"), nullptr), S_OK);
    // SetData takes plain bytes and encodes them with the given list, which replaces the old
    // filters together with the data.
    ASSERT_TRUE(s->SetData(filters.get(), NewBlock(replacement).get(), 0));
    // The check goes to qpdf's own handle, so it does not depend on the class under test. The
    // former array of two filters must now be a single name.
    QPDFObjectHandle h = qzs::Unwrap(s->Stream());
    EXPECT_EQ(h.getDict().getKey("/Filter").unparse(), "/FlateDecode");
    ComPtr<IMemBlock> block = NewBlock();
    ASSERT_TRUE(s->ReadAll(block.get()));
    EXPECT_EQ(Contents(block.get()), replacement);
    EXPECT_EQ(s->decodedSize, 40000u);

    // As stored: the bytes given are the encoded data; the filter stays.
    auto raw = Over(Entry("Plain").get());
    Bytes other = Pattern(5000, 4);
    std::string deflated = Deflate(other);
    ComPtr<IStream> source = qz::CreateMemoryStream(Bytes(deflated.begin(), deflated.end()));
    // Nothing is encoded on this path: the caller must supply bytes that fit the filter already on
    // the stream, here zlib data for FlateDecode.
    ASSERT_TRUE(raw->SetRawData(source.get(), nullptr, 32768));
    ComPtr<IMemBlock> back = NewBlock();
    ASSERT_TRUE(raw->ReadAll(back.get()));
    EXPECT_EQ(Contents(back.get()), other);
    EXPECT_FALSE(raw->SetRawData(nullptr, nullptr, 32768));
    ExpectQpdfAccepts();
}

TEST_F(Streams, NewStreamsFromBlocksBytesAndStrings)
{
    Bytes content = Pattern(33000, 5);
    auto made = MakeStub<PDFA_ReusableStream>(NewBlock(content).get(), doc.get(), &context,
                                              PDFA_ReusableStream::kChunkNew);
    ASSERT_NE(made->Stream(), nullptr);
    ComPtr<IMemBlock> block = NewBlock();
    ASSERT_TRUE(made->ReadAll(block.get()));
    EXPECT_EQ(Contents(block.get()), content);
    // Without a document the object is still constructed but holds no stream, so callers have to
    // test Stream() for null.
    EXPECT_EQ(
        MakeStub<PDFA_ReusableStream>(NewBlock(content).get(), nullptr, &context, 0u)->Stream(),
        nullptr);
    // A context with no libraries set is treated differently from a missing document: the
    // constructor throws.
    CConfig bare;
    EXPECT_THROW(MakeStub<PDFA_ReusableStream>(NewBlock(content).get(), doc.get(), &bare, 0u),
                 _com_error);

    ComPtr<IQZS_Object> flate;
    CreateFlateStream(flate.put(), content.data(), std::uint32_t(content.size()), doc.get(),
                      &context);
    ASSERT_TRUE(flate);
    EXPECT_EQ(qzs::Unwrap(flate.get()).getDict().getKey("/Filter").unparse(), "/FlateDecode");
    ComPtr<IMemBlock> decoded = NewBlock();
    ASSERT_TRUE(Over(flate.get())->ReadAll(decoded.get()));
    EXPECT_EQ(Contents(decoded.get()), content);

    ComPtr<IQZS_Object> fromString;
    CreateFlateStreamFromString(fromString.put(), Entry("Text").get(), doc.get(), &context);
    ASSERT_TRUE(fromString);
    ComPtr<IMemBlock> text = NewBlock();
    ASSERT_TRUE(Over(fromString.get())->ReadAll(text.get()));
    // The zero byte and the parentheses must come through unchanged, which shows that the string
    // is copied by length and without PDF escapes.
    EXPECT_EQ(Contents(text.get()), (Bytes{'a', 0, 'b', '(', 'c', ')'}));

    // An object of the wrong type and a null context both leave the result empty without an
    // exception. Only a context lacking its libraries throws.
    ComPtr<IQZS_Object> none;
    CreateFlateStreamFromString(none.put(), Entry("Plain").get(), doc.get(), &context);
    EXPECT_FALSE(none);
    CreateFlateStream(none.put(), content.data(), 10, doc.get(), nullptr);
    EXPECT_FALSE(none);
    EXPECT_THROW(CreateFlateStream(none.put(), content.data(), 10, doc.get(), &bare), _com_error);

    // The new streams are written into a sound file.
    pdf->getRoot().replaceKey("/Made", qzs::Unwrap(made->Stream()));
    pdf->getRoot().replaceKey("/Flate", qzs::Unwrap(flate.get()));
    ExpectQpdfAccepts();
}

// Bit streams over a stream's decoded data and into a memory block.
TEST_F(Streams, BitStreamsOverHostObjects)
{
    auto s = Over(Entry("Plain").get(), 4096);
    BitReader reader(s.get(), 1000);
    // One slot more than the 35000 samples available, so the reader meets the end of the data. It
    // returns the bits really read, 35000 * 16 = 560000.
    std::vector<std::uint32_t> slots(data.size() / 2 + 1);
    ASSERT_EQ(reader.ReadSamples(slots.data(), 16, std::uint32_t(slots.size())),
              std::uint32_t(data.size() * 8));
    for (std::size_t i = 0; i < data.size() / 2; ++i)
        ASSERT_EQ(GetSlotSample(slots[i], 16), std::uint32_t(data[2 * i] << 8 | data[2 * i + 1]));

    // A re-readable stream on the caller's stack (count 0) is read without being deleted.
    PDFA_ReusableStream onStack(Entry("Plain").get(), 4096);
    {
        BitReader r(&onStack, 64);
        std::uint32_t slot = 0;
        ASSERT_EQ(r.ReadBits(&slot, 8), 8u);
        EXPECT_EQ(GetSlotSample(slot, 8), data[0]);
    }
    Bytes rest(10);
    // Only the count is checked, since the bit reader may have taken more from the stream than the
    // 8 bits it handed out.
    EXPECT_EQ(onStack.Read(rest.data(), 10), 10u);

    ComPtr<IMemBlock> block = NewBlock();
    {
        BitWriter writer(block.get(), 100);
        std::vector<std::uint32_t> in(1000);
        for (std::uint32_t i = 0; i < 1000; ++i)
            SetSlotSample(in[i], 12, i * 3);
        // Samples are packed without gaps, so 12000 bits fill exactly 1500 bytes. The largest
        // value, 2997, fits in 12 bits.
        ASSERT_EQ(writer.WriteSamples(in.data(), 12, 1000), 12000u);
        ASSERT_TRUE(writer.Flush());
    }
    Bytes out = Contents(block.get());
    ASSERT_EQ(out.size(), 1500u);
    // Two samples share three bytes. For i = 100 the values are 0x12C and 0x12F, so bytes 150 to
    // 152 must be 0x12, 0xC1 and 0x2F.
    for (std::uint32_t i = 0; i < 1000; i += 2) {
        std::uint32_t a = i * 3, b = (i + 1) * 3;
        EXPECT_EQ(out[i / 2 * 3], std::uint8_t(a >> 4));
        EXPECT_EQ(out[i / 2 * 3 + 1], std::uint8_t((a & 15) << 4 | b >> 8));
        EXPECT_EQ(out[i / 2 * 3 + 2], std::uint8_t(b));
    }
}

// The chunked copies between memory blocks and files answer whether everything arrived.
TEST(Copies, FileRoundTripsAndFailures)
{
    ComPtr<IAFS_Library> afs = qzhost::CreateFileSystemLibrary();
    ComPtr<IAFS_FileSystem> fs;
    ASSERT_EQ(afs->GetFileSystem(fs.put()), S_OK);
    auto dir =
        std::filesystem::temp_directory_path() / ("copies_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "copy.bin").string();
    ComPtr<IUnknown> name;
    ASSERT_EQ(fs->NameFromPath(Bstr(std::string_view(path)).get(), 0, name.put()), S_OK);

    // With chunks of 1000 these sizes cover no chunk at all, exactly three, three with a single
    // byte left over, and many.
    for (std::size_t size :
         {std::size_t(0), std::size_t(3000), std::size_t(3001), std::size_t(70000)}) {
        Bytes content = Pattern(size, unsigned(size));
        {
            // The scope releases the file opened for writing before the same name is opened for
            // reading.
            ComPtr<IAFS_File> out;
            ASSERT_EQ(fs->OpenFile(name.get(), AFS_OPEN_WRITE, out.put()), S_OK);
            EXPECT_TRUE(CopyMemBlockToFile(NewBlock(content).get(), out.get(), 1000)) << size;
            // The file is back at its start: reading it through the same file fails (write
            // only), which the copy reports.
            ComPtr<IMemBlock> none = NewBlock();
            EXPECT_FALSE(CopyIStreamToMemBlock(none.get(), out.get(), 1000));
        }
        ComPtr<IAFS_File> in;
        ASSERT_EQ(fs->OpenFile(name.get(), AFS_OPEN_READ, in.put()), S_OK);
        ComPtr<IMemBlock> back = NewBlock();
        EXPECT_TRUE(CopyIStreamToMemBlock(back.get(), in.get(), 1000)) << size;
        EXPECT_EQ(Contents(back.get()), content) << size;
        // Writing into a file opened for reading fails, and the copy says so.
        if (size) {
            EXPECT_FALSE(CopyMemBlockToFile(NewBlock(content).get(), in.get(), 1000)) << size;
        }
        // The same through the file's byte stream.
        ComPtr<IStream> stream = in.As<IStream>();
        ASSERT_TRUE(stream);
        // The earlier copy left the file at its end, and the stream shares its position, so
        // without rewinding there would be nothing to read.
        ASSERT_EQ(in->Seek(0, 0), S_OK);
        ComPtr<IMemBlock> viaStream = NewBlock();
        EXPECT_TRUE(CopyIStreamToMemBlock(viaStream.get(), stream.get(), 1000));
        EXPECT_EQ(Contents(viaStream.get()), content);
    }
    EXPECT_FALSE(CopyMemBlockToFile(nullptr, nullptr, 1000));
    // The cast selects the file overload; a bare nullptr would fit the IStream one equally well.
    EXPECT_FALSE(CopyIStreamToMemBlock(NewBlock().get(), static_cast<IAFS_File*>(nullptr), 1000));
    std::filesystem::remove_all(dir);
}
