// Data set with a plain FlateDecode filter is deflated when qpdf first needs it: reads before
// that answer from the data as given, data set again replaces it unencoded, and every path
// that changes the stream afterwards is seen.  The bytes written are those of eager encoding.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>

#include "platform/stream.h"
#include "standalone/cos/CosInternal.h"
#include "standalone/cos/StreamFilters.h"
#include "tests/standalone/cos/CosFixture.h"

namespace
{

using namespace costest;

// The null second argument adds the filter without parameters. This is the plain form the tests
// rely on; the first test also checks that no /DecodeParms appears for it.
ComPtr<IQZS_FilterList> Flate()
{
    ComPtr<IQZS_FilterList> list;
    EXPECT_EQ(qzs::StructureLibrary()->NewFilterList(list.put()), S_OK);
    EXPECT_EQ(list->Add(A("FlateDecode"), nullptr), S_OK);
    return list;
}

// Reads the whole stream into a new block at the given decode level. A failed read is recorded
// with the host's last error but does not stop the test, so the comparison at the call site still
// runs.
std::string Read(IQZS_Object* s, int level)
{
    auto b = NewBlock();
    EXPECT_EQ(s->ReadData(b.get(), level, 0), S_OK) << qzhost::LastErrorMessage();
    return BlockText(b.get());
}

// The whole decoded data through the decoder chain.
std::string ReadThroughDecoder(IQZS_Object* s)
{
    ComPtr<IQZS_StreamDecoder> dec;
    EXPECT_EQ(s->GetDecoder(0, QZS_DECODE_ALL, dec.put()), S_OK);
    std::string out;
    BYTE buf[4096];
    // got starts at 1 only to enter the loop. A read that gives 0 bytes marks the end, and the
    // append for that round adds nothing.
    for (int got = 1; got > 0;) {
        EXPECT_EQ(dec->Read(buf, int(sizeof buf), &got), S_OK);
        out.append(reinterpret_cast<char*>(buf), std::size_t(got));
    }
    return out;
}

// Whether qpdf has been handed the stream's bytes: until then its dictionary has no /Length.
bool Deflated(IQZS_Object* s)
{
    // Goes to the qpdf handle directly rather than through the wrapper's GetCount or Get, because
    // those calls make the stream deflate and would change the answer being asked for.
    return qzs::Unwrap(s).getDict().hasKey("/Length");
}

// The reference bytes: the data goes through qzs::Encode in one call with a single flate step. Raw
// reads are compared with this byte for byte.
std::string Eager(const std::string& data)
{
    qzs::EncodeStep flate;
    flate.canonical = "FlateDecode";
    return qzs::Encode(data, {flate}).data;
}

// Builds compressible but not constant lines: for "first" they run "first 0", "first 919", "first
// 838". The product i * 7919 fits an int up to about 271,000 lines, well above what the tests ask
// for.
std::string Text(const char* word, int lines)
{
    std::string s;
    for (int i = 0; i < lines; ++i)
        s += std::string(word) + " " + std::to_string(i * 7919 % 1000) + "\n";
    return s;
}

// Finds the stream in a reopened file by its key in the root, so a test must set it there under
// Test before saving. The object number need not be known.
ComPtr<IQZS_Object> SavedTest(Doc& back)
{
    ComPtr<IQZS_Object> s;
    EXPECT_EQ(back.Root()->Get(A("Test"), s.put()), S_OK);
    return s;
}

} // namespace

TEST(CosLazyDeflate, DataSetTwiceIsDeflatedOnceAsTheSecondAndWrittenAsEagerEncodingWould)
{
    Doc d;
    auto s = d.Stream();
    ASSERT_EQ(d.Root()->Set(A("Test"), s.get(), 0), S_OK);
    const std::string first = Text("first", 3000), second = Text("second", 2000);

    // The block and the filter list are temporaries, released when this statement ends. The reads
    // below work only if the stream keeps its own hold on the data or a copy of it.
    ASSERT_EQ(s->SetData(NewBlock(first).get(), Flate().get(), nullptr, 0), S_OK);
    EXPECT_FALSE(Deflated(s.get()));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing tens of kilobytes of text.
    EXPECT_TRUE(Read(s.get(), QZS_DECODE_ALL) == first);
    EXPECT_TRUE(ReadThroughDecoder(s.get()) == first);
    EXPECT_FALSE(Deflated(s.get())) << "a decoded read deflated the data";

    ASSERT_EQ(s->SetData(NewBlock(second).get(), Flate().get(), nullptr, 0), S_OK);
    EXPECT_FALSE(Deflated(s.get()));
    EXPECT_TRUE(Read(s.get(), QZS_DECODE_ALL) == second);
    // The filter is already named in the dictionary although the bytes are not deflated yet, so
    // code that looks only at /Filter sees the final state.
    EXPECT_EQ(qzs::Unwrap(s.get()).getDict().getKey("/Filter").unparse(), "/FlateDecode");
    EXPECT_TRUE(qzs::Unwrap(s.get()).getDict().getKey("/DecodeParms").isNull());

    Doc back(d.Save());
    auto saved = SavedTest(back);
    const std::string raw = Read(saved.get(), QZS_DECODE_RAW);
    // Equality with the second text's encoding also shows that nothing of the first text reached
    // the file.
    EXPECT_TRUE(raw == Eager(second));
    EXPECT_TRUE(Read(saved.get(), QZS_DECODE_ALL) == second);
    // The file says the length of the deflated data, and the saved document's stream too.
    int length = 0;
    ASSERT_EQ(saved->GetIntegerOf(A("Length"), 0, &length), S_OK);
    EXPECT_EQ(std::size_t(length), raw.size());
    // Saving made qpdf ask for the bytes, so the stream in the source document now has its /Length
    // too, equal to the one in the file.
    EXPECT_EQ(qzs::Unwrap(s.get()).getDict().getKey("/Length").getIntValue(),
              (long long)raw.size());
}

TEST(CosLazyDeflate, ReadsAfterDeflatingAndReadersOfTheDictionarySeeTheEagerStream)
{
    Doc d;
    auto s = d.Stream();
    const std::string data = Text("data", 4000);
    ASSERT_EQ(s->SetData(NewBlock(data).get(), Flate().get(), nullptr, 0), S_OK);

    // The dictionary as eager encoding leaves it: /Filter and /Length, in key order.
    int count = 0;
    // Counting the keys has to include /Length, whose value exists only once the data is deflated,
    // so this call forces the work. A count of 2 also rules out a leftover /DecodeParms.
    ASSERT_EQ(s->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    ATOM32 key = 0;
    ASSERT_EQ(s->GetKeyAtom(1, 0, &key), S_OK);
    EXPECT_EQ(key, A("Length"));
    EXPECT_TRUE(Deflated(s.get()));
    int length = 0;
    ASSERT_EQ(s->GetIntegerOf(A("Length"), 0, &length), S_OK);
    EXPECT_EQ(std::size_t(length), Eager(data).size());

    // Asked for its /Length alone, another stream is deflated as well.
    auto t = d.Stream();
    // A second stream is needed because s is deflated by now and could not show what a lone
    // request for /Length does.
    ASSERT_EQ(t->SetData(NewBlock(data).get(), Flate().get(), nullptr, 0), S_OK);
    ComPtr<IQZS_Object> len;
    ASSERT_EQ(t->Get(A("Length"), len.put()), S_OK);
    std::int32_t n = 0;
    ASSERT_EQ(len->GetInteger(&n), S_OK);
    EXPECT_EQ(std::size_t(n), Eager(data).size());

    // Deflated data reads raw and decoded, again and again, and saves.
    EXPECT_TRUE(Read(s.get(), QZS_DECODE_RAW) == Eager(data));
    EXPECT_TRUE(Read(s.get(), QZS_DECODE_RAW) == Eager(data));
    EXPECT_TRUE(Read(s.get(), QZS_DECODE_ALL) == data);
    EXPECT_TRUE(ReadThroughDecoder(s.get()) == data);
    // The stream joins the root only here, after it was deflated and read, so the save has to
    // write bytes that were produced earlier.
    ASSERT_EQ(d.Root()->Set(A("Test"), s.get(), 0), S_OK);
    Doc back(d.Save());
    EXPECT_TRUE(Read(SavedTest(back).get(), QZS_DECODE_RAW) == Eager(data));
}

// Each case sets data lazily, reads it once, edits the stream by another route and then compares
// what qpdf and the saved file give. Held data that outlived an edit would show up as the old
// text.
TEST(CosLazyDeflate, AnEditMadeAfterTheLazySetDecidesWhatReadsGive)
{
    const std::string data = Text("lazy", 3000), other = Text("other", 1000);
    struct Case {
        const char* name;
        std::function<void(Doc&, IQZS_Object*)> edit;
        std::string decoded; // what a decoded read gives after the edit, and in the saved file
    };
    std::vector<Case> cases = {
        {"data replaced through qpdf",
         [&](Doc&, IQZS_Object* s) {
             // The null filter removes /Filter, so the new bytes are stored plain. Inflating them,
             // or answering from the held data, would both give a wrong result.
             qzs::Unwrap(s).replaceStreamData(other, QPDFObjectHandle::newNull(),
                                              QPDFObjectHandle::newNull());
         },
         other},
        {"the stream swapped with another deflated stream of the file",
         [&](Doc& d, IQZS_Object* s) {
             QPDFObjectHandle t = d.pdf->newStream(Eager(other));
             t.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
             QPDFObjGen was = qzs::Unwrap(s).getObjGen();
             // After the swap the number the root refers to leads to the other stream. Data held
             // for the old one must not follow the number.
             d.pdf->swapObjects(was, t.getObjGen());
         },
         other},
        {"deflated bytes set raw, keeping the filter",
         [&](Doc&, IQZS_Object* s) {
             // Raw data is stored as given, so it must already be in the form the kept filter
             // names. The deflated form of other decodes back to other.
             const std::string raw = Eager(other);
             auto in = qz::CreateMemoryStream(std::vector<std::uint8_t>(raw.begin(), raw.end()));
             EXPECT_EQ(s->SetRawData(in.get(), nullptr, nullptr, 0), S_OK);
         },
         other},
        {"data written through a stream writer",
         [&](Doc&, IQZS_Object* s) {
             ComPtr<IQZS_StreamWriter> w;
             // A failed ASSERT here returns from the lambda only; the loop below goes on to its
             // own checks for this case.
             ASSERT_EQ(s->CreateStreamWriter(nullptr, 0, w.put()), S_OK);
             ASSERT_EQ(w->Write(reinterpret_cast<const BYTE*>(other.data()), int(other.size())),
                       S_OK);
             ASSERT_EQ(w->Finish(), S_OK);
         },
         other},
        {"the filter removed, the data left as stored",
         [&](Doc&, IQZS_Object* s) { EXPECT_EQ(s->Remove(A("Filter")), S_OK); }, Eager(data)},
        {"the dictionary replaced by one naming the same filter",
         [&](Doc&, IQZS_Object* s) {
             // The new dictionary has the filter but no /Length. The data itself was not replaced,
             // so it must still decode to the same text.
             qzs::Unwrap(s).replaceDict(QPDFObjectHandle::parse("<< /Filter /FlateDecode >>"));
         },
         data},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Doc d;
        auto s = d.Stream();
        ASSERT_EQ(d.Root()->Set(A("Test"), s.get(), 0), S_OK);
        ASSERT_EQ(s->SetData(NewBlock(data).get(), Flate().get(), nullptr, 0), S_OK);
        // This decoded read leaves the data undeflated, so the edit meets a stream that has been
        // read but whose bytes qpdf has not yet been given.
        ASSERT_TRUE(Read(s.get(), QZS_DECODE_ALL) == data);
        c.edit(d, s.get());
        // Fetched by number and not through the wrapper, so that the swap case is seen as the
        // file's references see it.
        QPDFObjectHandle now = d.pdf->getObject(qzs::Unwrap(s.get()).getObjGen());
        EXPECT_TRUE(qzs::ReadStreamData(now, true) == c.decoded);
        Doc back(d.Save());
        EXPECT_TRUE(Read(SavedTest(back).get(), QZS_DECODE_ALL) == c.decoded);
    }
}

TEST(CosLazyDeflate, DeflateGivesTheSameBytesHoweverTheDataArrives)
{
    std::string noise;
    for (unsigned i = 0, x = 12345; i < 300000; ++i) {
        // Unsigned arithmetic wraps, which makes this a well-defined generator with the same
        // output on each run. About one byte in seven can take any value; the others are letters
        // from a to d.
        x = x * 1103515245u + 12345u;
        noise += char((x >> 16) % 7 == 0 ? (x >> 8) & 0xFF : 'a' + (x >> 20) % 4);
    }
    for (const std::string& data : {Text("chunk", 20000), noise}) {
        const std::string whole = Eager(data);
        for (std::size_t piece : {std::size_t(1), std::size_t(4093), std::size_t(65536)}) {
            if (piece == 1 && data.size() > 100000) continue; // a byte at a time: the text only
            std::string out;
            Pl_String sink("sink", nullptr, out);
            Pl_Flate flate("flate", &sink, Pl_Flate::a_deflate);
            // The last piece is cut to what is left: 300000 bytes in pieces of 65536 make four
            // full pieces and one of 37856.
            for (std::size_t at = 0; at < data.size(); at += piece)
                flate.write(reinterpret_cast<const unsigned char*>(data.data()) + at,
                            std::min(piece, data.size() - at));
            // finish pushes out what the compressor still holds and ends the deflate data. Before
            // it, out may lack its tail and cannot be compared.
            flate.finish();
            EXPECT_TRUE(out == whole) << "pieces of " << piece;
        }
    }
}
