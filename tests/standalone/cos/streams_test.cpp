// Stream data: decoded and raw reads, SetData through a filter list, SetRawData, the decoder
// chain with its names and parameters, and the stream writer.
#include <cstring>

#include "platform/stream.h"
#include "standalone/cos/CosInternal.h"
#include "tests/standalone/cos/CosFixture.h"

using namespace costest;

namespace
{

// A stream in d's file with this raw data and /Filter, /DecodeParms given as PDF syntax.
ComPtr<IQZS_Object> RawStream(Doc& d, const std::string& data, const char* filter,
                              const char* parms = nullptr)
{
    // The data becomes the raw bytes as they stand and is never matched against the filter, so a
    // test can pair two arbitrary bytes with any filter name. A null filter or parms leaves that
    // key out of the dictionary altogether.
    QPDFObjectHandle s = d.pdf->newStream(data);
    if (filter) s.getDict().replaceKey("/Filter", QPDFObjectHandle::parse(filter));
    if (parms) s.getDict().replaceKey("/DecodeParms", QPDFObjectHandle::parse(parms));
    return qzs::Wrap(d.doc.get(), s);
}

// The names are added in the order given, each without parameters. An empty initializer list still
// gives a real list object with no entries, which is a different input to SetData than a null
// pointer.
ComPtr<IQZS_FilterList> Filters(std::initializer_list<const char*> names)
{
    ComPtr<IQZS_FilterList> list;
    EXPECT_EQ(qzs::StructureLibrary()->NewFilterList(list.put()), S_OK);
    for (auto* n : names)
        EXPECT_EQ(list->Add(A(n), nullptr), S_OK);
    return list;
}

// The block's text is returned even when the read is expected to fail; callers that pass a failure
// code ignore it and only have the HRESULT checked here.
std::string Read(IQZS_Object* s, int level, HRESULT expect = S_OK)
{
    auto block = NewBlock();
    EXPECT_EQ(s->ReadData(block.get(), level, -1), expect);
    return BlockText(block.get());
}

// A missing key comes back from qpdf as a null object, so "" means the key is absent. An empty PDF
// string cannot be confused with that, because it unparses as "()".
std::string Unparsed(IQZS_Object* s, const char* key)
{
    QPDFObjectHandle v = qzs::Unwrap(s).getDict().getKey(key);
    return v.isNull() ? "" : v.unparse();
}

// The text repeats every 17 lines, so it compresses well, which the check that raw is smaller than
// decoded relies on. Lines are 22 or 23 bytes long, 44820 bytes in all, so a reader with a
// 1000-byte buffer has to come back many times.
std::string Sample()
{
    std::string s;
    for (int i = 0; i < 2000; ++i)
        s += "line " + std::to_string(i % 17) + " of sample data\n";
    return s;
}

} // namespace

TEST(CosStreams, FlateRoundTripKeepsFilterAndLengthConsistent)
{
    Doc d;
    auto s = d.Stream();
    const std::string data = Sample();
    ASSERT_EQ(s->SetData(NewBlock(data).get(), Filters({"FlateDecode"}).get(), nullptr, 0), S_OK);
    // One filter is stored as a plain name, not as an array of one; the chain test below shows the
    // array form.
    EXPECT_EQ(Unparsed(s.get(), "/Filter"), "/FlateDecode");
    EXPECT_EQ(Unparsed(s.get(), "/DecodeParms"), "");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of some 45 KB each.
    EXPECT_TRUE(Read(s.get(), QZS_DECODE_ALL) == data);
    std::string raw = Read(s.get(), QZS_DECODE_RAW);
    EXPECT_LT(raw.size(), data.size());
    EXPECT_EQ(Unparsed(s.get(), "/Length"), std::to_string(raw.size()));

    // The same after the file is written and read back.
    ASSERT_EQ(d.Root()->Set(A("Test"), s.get(), 0), S_OK);
    // The second document is built from the saved bytes, so this read depends on the /Filter and
    // /Length that were written, not on state held by the first stream.
    Doc back(d.Save());
    ComPtr<IQZS_Object> s2;
    ASSERT_EQ(back.Root()->Get(A("Test"), s2.put()), S_OK);
    EXPECT_TRUE(Read(s2.get(), QZS_DECODE_ALL) == data);
}

TEST(CosStreams, EmptyOrNoFilterListStoresUnencodedAndDropsOldFilter)
{
    Doc d;
    // The old filter has no encoder and the old parameters fit nothing, so any entry left behind
    // would show in the dictionary or spoil the decoded read below.
    auto s = RawStream(d, "garbage", "/JPXDecode", "<< /Foo 1 >>");
    ASSERT_EQ(s->SetData(NewBlock("plain bytes").get(), Filters({}).get(), nullptr, 0), S_OK);
    EXPECT_EQ(Unparsed(s.get(), "/Filter"), "");
    EXPECT_EQ(Unparsed(s.get(), "/DecodeParms"), "");
    // "plain bytes" is 11 characters, and with no filter the stored length equals the decoded
    // length.
    EXPECT_EQ(Unparsed(s.get(), "/Length"), "11");
    EXPECT_EQ(Read(s.get(), QZS_DECODE_ALL), "plain bytes");
    EXPECT_EQ(Read(s.get(), QZS_DECODE_RAW), "plain bytes");

    // A null list has the same effect as the empty one, and data of zero length is a valid stream
    // content, not an error.
    ASSERT_EQ(s->SetData(NewBlock("").get(), nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(Read(s.get(), QZS_DECODE_ALL), "");
}

TEST(CosStreams, ChainOfTwoEncodersAndUnsupportedEncoder)
{
    Doc d;
    auto s = d.Stream();
    const std::string data = Sample();
    // The list is in decoding order, as in a PDF /Filter array. Encoding therefore runs from the
    // back: Flate is applied to the data first and RunLength to its result, so that a reader can
    // undo RunLength first.
    ASSERT_EQ(s->SetData(NewBlock(data).get(), Filters({"RunLengthDecode", "FlateDecode"}).get(),
                         nullptr, 0),
              S_OK);
    EXPECT_EQ(Unparsed(s.get(), "/Filter"), "[ /RunLengthDecode /FlateDecode ]");
    EXPECT_TRUE(Read(s.get(), QZS_DECODE_ALL) == data);

    // A filter we cannot encode leaves the stream as it was.
    EXPECT_EQ(s->SetData(NewBlock("x").get(), Filters({"JBIG2Decode"}).get(), nullptr, 0),
              E_NOTIMPL);
    // The refusal must come before the old data or dictionary is touched, so the two-stage content
    // from above still decodes.
    EXPECT_TRUE(Read(s.get(), QZS_DECODE_ALL) == data);
}

TEST(CosStreams, DctEncodingNeedsTheImageRecordAndDecodesBack)
{
    Doc d;
    auto s = d.Stream();
    const int w = 16, h = 8;
    // 16 x 8 pixels with 3 components of one byte each make 384 bytes, the size the image record
    // has to agree with.
    std::string pixels(std::size_t(w * h * 3), '\0');
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = char((i * 7) & 0xFF);
    // Raw pixels do not tell their own width, height or component count, so without the record the
    // call is refused instead of guessing.
    EXPECT_EQ(s->SetData(NewBlock(pixels).get(), Filters({"DCTDecode"}).get(), nullptr, 0),
              E_INVALIDARG);
    QZS_ImageParams im;
    im.width = w;
    im.height = h;
    im.components = 3;
    ASSERT_EQ(s->SetData(NewBlock(pixels).get(), Filters({"DCTDecode"}).get(), &im, 0), S_OK);
    EXPECT_EQ(Unparsed(s.get(), "/Filter"), "/DCTDecode");
    EXPECT_EQ(Read(s.get(), QZS_DECODE_RAW).substr(0, 2), "\xFF\xD8"); // a JPEG stream
    // JPEG is lossy, so only the size can be compared with the input, not the pixel values.
    EXPECT_EQ(Read(s.get(), QZS_DECODE_ALL).size(), pixels.size());
    // Files written with the encoder's "Quality" among the decode parameters still decode.
    qzs::Unwrap(s.get()).getDict().replaceKey("/DecodeParms",
                                              QPDFObjectHandle::parse("<< /Quality 65 >>"));
    EXPECT_EQ(Read(s.get(), QZS_DECODE_ALL).size(), pixels.size());
    im.width = w + 1; // no longer matches the data
    // A width of 17 calls for 17 * 8 * 3 = 408 bytes while the block still holds 384.
    EXPECT_EQ(s->SetData(NewBlock(pixels).get(), Filters({"DCTDecode"}).get(), &im, 0),
              E_INVALIDARG);
}

TEST(CosStreams, SetRawDataKeepsTheFilter)
{
    Doc d;
    auto s = d.Stream();
    const std::string data = Sample();
    ASSERT_EQ(s->SetData(NewBlock(data).get(), Filters({"FlateDecode"}).get(), nullptr, 0), S_OK);
    std::string raw = Read(s.get(), QZS_DECODE_RAW);

    auto t = d.Stream();
    // The filter is set on the dictionary beforehand because SetRawData, given no filter list
    // here, stores the bytes without encoding them. Were they encoded again, the decoded read at
    // the end would give the compressed bytes instead of the sample text.
    ASSERT_EQ(t->SetName(A("Filter"), A("FlateDecode")), S_OK);
    auto src = qz::CreateMemoryStream(std::vector<std::uint8_t>(raw.begin(), raw.end()));
    ASSERT_EQ(t->SetRawData(src.get(), nullptr, nullptr, 32768), S_OK);
    EXPECT_EQ(Unparsed(t.get(), "/Filter"), "/FlateDecode");
    EXPECT_EQ(Unparsed(t.get(), "/Length"), std::to_string(raw.size()));
    EXPECT_TRUE(Read(t.get(), QZS_DECODE_ALL) == data);
}

TEST(CosStreams, DecoderChainNamesEveryStandardFilterWithParameters)
{
    Doc d;
    struct Case {
        const char* filter;
        const char* parms;
        std::vector<std::string> names;
        std::string param; // one parameter to find in the first stage's container ("" none)
        int value;
    } cases[] = {
        {"/CCITTFaxDecode",
         "<< /K -1 /Columns 8 /BlackIs1 true >>",
         {"CCITTFaxDecode"},
         "Columns",
         8},                                                             // has a decoder
        {"/JBIG2Decode", "<< /Other 3 >>", {"JBIG2Decode"}, "Other", 3}, // has a decoder
        // Two bytes are no JPEG 2000 data: not to be kept.
        {"/JPXDecode", nullptr, {"JPXDecode"}, "JPXAnalyze", 1},
        {"/DCTDecode", "<< /ColorTransform 0 >>", {"DCTDecode"}, "ColorTransform", 0},
        {"[ /ASCIIHexDecode /FlateDecode ]",
         "[ null << /Predictor 12 /Columns 4 >> ]",
         {"ASCIIHexDecode", "FlateDecode"},
         "",
         0},
        {"[ /ASCII85Decode /LZWDecode ]",
         "[ null << /EarlyChange 0 >> ]",
         {"ASCII85Decode", "LZWDecode"},
         "",
         0},
        {"/RunLengthDecode", nullptr, {"RunLengthDecode"}, "", 0},
        {"[ /Fl /CCF ]", "[ null << /K 0 /Columns 16 >> ]", {"Fl", "CCF"}, "", 0},
        {"[ /Fl /JPXDecode ]", nullptr, {"Fl", "JPXDecode"}, "", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.filter);
        // Two bytes are enough because the cases only build the chain and ask for names and
        // parameters; no decoded data is read from it.
        auto s = RawStream(d, "\x01\x02", c.filter, c.parms);

        ComPtr<IQZS_StreamDecoder> dec;
        ASSERT_EQ(s->GetDecoder(0, QZS_DECODE_ALL, dec.put()), S_OK);
        std::vector<std::string> names;
        // dec moves along the chain in the loop and ends up null, so the first stage is held
        // separately for the parameter check.
        ComPtr<IQZS_StreamDecoder> first = dec;
        while (dec) {
            ATOM32 f = 0;
            ASSERT_EQ(dec->GetFilterName(&f), S_OK);
            names.push_back(qzs::AtomName(f));
            ComPtr<IQZS_StreamDecoder> next;
            // The last stage answers S_FALSE and leaves next null, which ends the loop. A new
            // pointer is declared on each round so that put() always receives into an empty one.
            HRESULT hr = dec->GetNext(next.put());
            ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
            dec = next;
        }
        // Abbreviated names such as Fl and CCF are expected back as the file spells them, not
        // expanded to the long form, so code that switches on the name has to know both.
        EXPECT_EQ(names, c.names);

        if (!c.param.empty()) {
            ComPtr<IAUX_Cab> cab;
            ASSERT_EQ(Aux()->CreateCab(cab.put()), S_OK);
            ASSERT_EQ(first->GetParams(cab.get(), -1), S_OK);
            ComPtr<IAUX_CabNode> root;
            ASSERT_EQ(cab->GetRoot(root.put()), S_OK);
            LONG v = -99;
            // The default of -99 equals none of the expected values. With 0 as the default, a lost
            // /ColorTransform would look like the expected 0.
            ASSERT_EQ(root->GetInt(qz::Utf8ToUtf16(c.param).c_str(), -99, &v), S_OK);
            EXPECT_EQ(v, c.value);
        }
    }
    // The CCITT parameters, all of them, for the JPX/CCITT image steps.
    auto s = RawStream(d, "x", "/CCITTFaxDecode", "<< /K -1 /Columns 8 /BlackIs1 true /Name /X >>");
    ComPtr<IQZS_StreamDecoder> dec;
    ASSERT_EQ(s->GetDecoder(0, QZS_DECODE_ALL, dec.put()), S_OK);
    ComPtr<IAUX_Cab> cab;
    ASSERT_EQ(Aux()->CreateCab(cab.put()), S_OK);
    ASSERT_EQ(dec->GetParams(cab.get(), -1), S_OK);
    ComPtr<IAUX_CabNode> root;
    ASSERT_EQ(cab->GetRoot(root.put()), S_OK);
    // Each variable and default differs from the expected result, so a parameter that was not
    // carried over shows up. The name /X arrives as a string without its slash.
    LONG k = 0;
    VARIANT_BOOL black = VARIANT_FALSE;
    BSTR name = nullptr;
    EXPECT_EQ(root->GetInt(u"K", 0, &k), S_OK);
    EXPECT_EQ(k, -1);
    EXPECT_EQ(root->GetBool(u"BlackIs1", VARIANT_FALSE, &black), S_OK);
    EXPECT_EQ(black, VARIANT_TRUE);
    EXPECT_EQ(root->GetString(u"Name", u"", &name), S_OK);
    EXPECT_EQ(Text(name), "X");
}

TEST(CosStreams, StreamWithoutFilterHasOneUnnamedStage)
{
    Doc d;
    auto s = RawStream(d, "abc", nullptr);
    ComPtr<IQZS_StreamDecoder> dec;
    ASSERT_EQ(s->GetDecoder(4, QZS_DECODE_ALL, dec.put()), S_OK);
    // Starting at 1 proves that the call itself writes the 0 that stands for no filter name.
    ATOM32 f = 1;
    EXPECT_EQ(dec->GetFilterName(&f), S_OK);
    EXPECT_EQ(f, 0u);
    ComPtr<IQZS_StreamDecoder> next;
    EXPECT_EQ(dec->GetNext(next.put()), S_FALSE);
}

TEST(CosStreams, DecoderReadsSkipsSeeksAndResets)
{
    Doc d;
    auto s = d.Stream();
    const std::string data = Sample();
    ASSERT_EQ(s->SetData(NewBlock(data).get(), Filters({"FlateDecode"}).get(), nullptr, 0), S_OK);
    ComPtr<IQZS_StreamDecoder> dec;
    ASSERT_EQ(s->GetDecoder(4, QZS_DECODE_ALL, dec.put()), S_OK);

    std::string all;
    std::vector<BYTE> buf(1000);
    int got = 0;
    // A read shorter than the buffer marks the end. The 44820 bytes take 44 full reads and a last
    // one of 820; for an exact multiple of 1000 the loop would end on a read of 0 bytes.
    do {
        ASSERT_EQ(dec->Read(buf.data(), int(buf.size()), &got), S_OK);
        all.append(reinterpret_cast<char*>(buf.data()), std::size_t(got));
    } while (got == int(buf.size()));
    EXPECT_TRUE(all == data);
    std::int64_t size = 0;
    EXPECT_EQ(dec->GetSize(&size), S_OK);
    EXPECT_EQ(size, std::int64_t(data.size()));

    ASSERT_EQ(dec->Reset(), S_OK);
    std::int64_t skipped = 0;
    ASSERT_EQ(dec->Skip(100, &skipped), S_OK);
    EXPECT_EQ(skipped, 100);
    ASSERT_EQ(dec->Read(buf.data(), 10, &got), S_OK);
    // After Reset the position is 0 again, so skipping 100 and reading 10 must give bytes 100 to
    // 109 of the text.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), 10), data.substr(100, 10));

    ComPtr<IQZS_StreamDecoder> fresh;
    ASSERT_EQ(s->GetDecoder(4, QZS_DECODE_ALL, fresh.put()), S_OK);
    // Seek(-1) goes to the end of the decoded data. The size is then known although the caller has
    // read nothing, and a further read succeeds with 0 bytes.
    ASSERT_EQ(fresh->Seek(-1), S_OK);
    EXPECT_EQ(fresh->GetSize(&size), S_OK);
    EXPECT_EQ(size, std::int64_t(data.size()));
    EXPECT_EQ(fresh->Read(buf.data(), 10, &got), S_OK);
    EXPECT_EQ(got, 0);
}

TEST(CosStreams, DamagedDataFailsClearly)
{
    Doc d;
    auto s = RawStream(d, "this is not zlib data", "/FlateDecode");
    Read(s.get(), QZS_DECODE_ALL, E_FAIL);
    EXPECT_NE(qzhost::LastErrorMessage().find("stream"), std::string::npos);
    EXPECT_EQ(Read(s.get(), QZS_DECODE_RAW), "this is not zlib data");
    // A number is neither a name nor an array, so the fault lies in the PDF structure and has its
    // own code, apart from the E_FAIL for data that will not inflate.
    auto bad = RawStream(d, "x", "42");
    Read(bad.get(), QZS_DECODE_ALL, E_BAD_PDF);
}

TEST(CosStreams, WriterEncodesByTheStreamsFilter)
{
    Doc d;
    auto s = RawStream(d, "old", "/FlateDecode", "<< /Predictor 12 /Columns 3 >>");
    ComPtr<IQZS_StreamWriter> w;
    ASSERT_EQ(s->CreateStreamWriter(nullptr, 0, w.put()), S_OK);
    ATOM32 f = 0;
    EXPECT_EQ(w->GetFilterName(0, &f), S_OK);
    EXPECT_EQ(f, A("FlateDecode"));
    ComPtr<IQZS_Object> parms;
    EXPECT_EQ(w->GetParams(d.doc.get(), parms.put()), S_OK);
    const std::string data = Sample();
    ASSERT_EQ(w->Write(reinterpret_cast<const BYTE*>(data.data()), int(data.size())), S_OK);
    ASSERT_EQ(w->Finish(), S_OK);
    // Finish completes the writer once; a second call is refused.
    EXPECT_EQ(w->Finish(), E_UNEXPECTED);
    // The predictor parameters belonged to the old data.
    EXPECT_EQ(Unparsed(s.get(), "/DecodeParms"), "");
    EXPECT_TRUE(Read(s.get(), QZS_DECODE_ALL) == data);

    // DCT with the quality set through SetEncoding: a higher quality gives a larger stream.
    const int wd = 32, ht = 32;
    // One component per pixel gives 32 * 32 = 1024 bytes. The values vary strongly from pixel to
    // pixel, since a flat image would leave the quality setting little to change.
    std::string px(std::size_t(wd * ht), '\0');
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = char((i * 37) ^ (i >> 3));
    QZS_ImageParams im;
    im.width = wd;
    im.height = ht;
    im.components = 1;
    // Each call uses a stream and writer of its own, so the two qualities cannot influence each
    // other. SetEncoding comes before the first Write, and the result is the encoded size.
    auto sizeAt = [&](int quality) {
        auto img = RawStream(d, "", "/DCTDecode");
        ComPtr<IQZS_StreamWriter> dw;
        EXPECT_EQ(img->CreateStreamWriter(&im, 0, dw.put()), S_OK);
        auto q = d.Dict();
        EXPECT_EQ(q->SetInteger(A("Quality"), quality), S_OK);
        EXPECT_EQ(dw->SetEncoding(nullptr, q.get(), &im), S_OK);
        EXPECT_EQ(dw->Write(reinterpret_cast<const BYTE*>(px.data()), int(px.size())), S_OK);
        EXPECT_EQ(dw->Finish(), S_OK);
        EXPECT_EQ(Read(img.get(), QZS_DECODE_ALL).size(), px.size());
        return Read(img.get(), QZS_DECODE_RAW).size();
    };
    EXPECT_GT(sizeAt(95), sizeAt(20));

    // No encoder for JPEG 2000: no writer.
    auto jpx = RawStream(d, "", "/JPXDecode");
    ComPtr<IQZS_StreamWriter> none;
    // S_FALSE counts as success for SUCCEEDED, so a caller has to test the pointer or compare with
    // S_OK before using the writer.
    EXPECT_EQ(jpx->CreateStreamWriter(&im, 0, none.put()), S_FALSE);
    EXPECT_FALSE(none);
}

TEST(CosStreams, DecodedSizeLimitStopsExpandingData)
{
    // 4 MiB of zeros deflate to a few kilobytes; with a 1 MiB limit decoding must stop with a
    // clear error rather than allocate without bound.  The raw data is small and still reads.
    Doc d;
    auto s = d.Stream();
    ASSERT_EQ(s->SetData(NewBlock(std::string(4u << 20, '\0')).get(),
                         Filters({"FlateDecode"}).get(), nullptr, 0),
              S_OK);
    QPDFObjectHandle h = qzs::Unwrap(s.get());
    try {
        qzs::ReadStreamData(h, true, 1u << 20);
        // Reached only if the call above returned without throwing, which would otherwise pass
        // unnoticed.
        ADD_FAILURE() << "no error over the limit";
    } catch (const qzhost::HostError& e) {
        EXPECT_EQ(e.code(), E_OUTOFMEMORY);
        EXPECT_NE(std::string(e.what()).find("limit"), std::string::npos) << e.what();
    }
    // With false the stored bytes are returned without inflating them, so the same limit is not
    // reached.
    EXPECT_LT(qzs::ReadStreamData(h, false, 1u << 20).size(), std::size_t(1u << 20));
    // The limit is inclusive: 4194304 bytes pass under a limit of 4194304.
    EXPECT_EQ(qzs::ReadStreamData(h, true, 4u << 20).size(), std::size_t(4u << 20)); // exactly fits
}
