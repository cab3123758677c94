// The structure library's CCITT, ASCII85 and ASCIIHex encoders and the writer's Flate in place
// of JBIG2: data written through a filter list or a stream's own filters reads back through
// the library's own decoders as the same bytes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>

#include "standalone/cos/CosInternal.h"
#include "tests/standalone/cos/CosFixture.h"

namespace
{

using namespace costest;

ComPtr<IQZS_FilterList> Filters(std::initializer_list<const char*> names,
                                IQZS_Object* firstParms = nullptr)
{
    ComPtr<IQZS_FilterList> list;
    EXPECT_EQ(qzs::StructureLibrary()->NewFilterList(list.put()), S_OK);
    bool first = true;
    for (auto* n : names) {
        EXPECT_EQ(list->Add(A(n), first ? firstParms : nullptr), S_OK);
        first = false;
    }
    return list;
}

std::string Read(IQZS_Object* s, int level)
{
    auto b = NewBlock();
    EXPECT_EQ(s->ReadData(b.get(), level, 0), S_OK) << qzhost::LastErrorMessage();
    return BlockText(b.get());
}

std::string Unparsed(IQZS_Object* s, const char* key)
{
    QPDFObjectHandle v = qzs::Unwrap(s).getDict().getKey(key);
    return v.isNull() ? std::string() : v.unparse();
}

// A 1-bit picture of columns x rows, 0 for black, the padding bits of each row clear: bands,
// a box and dots, so every fax coding mode appears.
std::string Picture(int columns, int rows)
{
    const int rowBytes = (columns + 7) / 8;
    std::string px(std::size_t(rowBytes) * std::size_t(rows), '\0');
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            bool black = (x - y >= 0 && x - y < 4) || (x > 8 && x < 25 && y > 3 && y < 15) ||
                         ((x * 5 + y * 3) % 13 == 0);
            if (!black) px[std::size_t(y * rowBytes + x / 8)] |= char(0x80 >> (x % 8));
        }
    return px;
}

// The decoded samples with each row's padding bits cleared (they carry no pixel).
std::string Pixels(std::string s, int columns)
{
    const std::size_t rowBytes = std::size_t(columns + 7) / 8;
    const auto keep = static_cast<unsigned char>(0xFF00 >> (((columns - 1) % 8) + 1));
    for (std::size_t i = rowBytes - 1; i < s.size(); i += rowBytes)
        s[i] = char(s[i] & keep);
    return s;
}

// A 1-bit image written CCITT-encoded, through a filter list with the image record or the
// stage's /Columns and through the writer of a fax stream, decodes back to the same bits with
// the parameters written beside it (Group 4 unless the stage asks for K >= 0).
TEST(CosEncoders, CcittRoundTrip)
{
    const int columns = 45, rows = 31;
    const std::string px = Picture(columns, rows);
    QZS_ImageParams im;
    im.width = columns;
    im.height = rows;
    im.components = 1;
    struct Case {
        const char* what;
        const char* oldParms; // the fax stream's /DecodeParms before (writer), or its stage's
        bool writer;
        bool record;
        const char* parms; // /DecodeParms after
    } cases[] = {
        {"list, record", nullptr, false, true, "<< /Columns 45 /K -1 /Rows 31 >>"},
        {"list, Columns of the stage, K 0", "<< /Columns 45 /K 0 >>", false, false,
         "<< /Columns 45 /K 0 /Rows 31 >>"},
        {"writer, no parameters", nullptr, true, true, "<< /Columns 45 /K -1 /Rows 31 >>"},
        {"writer, K 0 and BlackIs1 of the old data", "<< /K 0 /Columns 9 /BlackIs1 true >>", true,
         true, "<< /Columns 45 /K 0 /Rows 31 >>"},
        {"writer, K 4 is written one-dimensional", "<< /K 4 /Columns 45 >>", true, true,
         "<< /Columns 45 /K 0 /Rows 31 >>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Doc d;
        ComPtr<IQZS_Object> s;
        if (c.writer) {
            QPDFObjectHandle h = d.pdf->newStream(std::string("old"));
            h.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/CCITTFaxDecode"));
            if (c.oldParms)
                h.getDict().replaceKey("/DecodeParms", QPDFObjectHandle::parse(c.oldParms));
            s = qzs::Wrap(d.doc.get(), h);
            ComPtr<IQZS_StreamWriter> w;
            ASSERT_EQ(s->CreateStreamWriter(&im, 0, w.put()), S_OK);
            ASSERT_EQ(w->Write(reinterpret_cast<const BYTE*>(px.data()), int(px.size())), S_OK);
            ASSERT_EQ(w->Finish(), S_OK) << qzhost::LastErrorMessage();
        } else {
            s = d.Stream();
            ComPtr<IQZS_Object> stageParms;
            if (c.oldParms) {
                stageParms = d.Dict();
                QPDFObjectHandle given = QPDFObjectHandle::parse(c.oldParms);
                for (auto& key : given.getKeys())
                    EXPECT_EQ(stageParms->SetInteger(A(key.substr(1).c_str()),
                                                     int(given.getKey(key).getIntValue())),
                              S_OK);
            }
            ASSERT_EQ(s->SetData(NewBlock(px).get(),
                                 Filters({"CCITTFaxDecode"}, stageParms.get()).get(),
                                 c.record ? &im : nullptr, 0),
                      S_OK)
                << qzhost::LastErrorMessage();
        }
        EXPECT_EQ(Unparsed(s.get(), "/Filter"), "/CCITTFaxDecode");
        EXPECT_EQ(Unparsed(s.get(), "/DecodeParms"), c.parms);
        EXPECT_LT(Read(s.get(), QZS_DECODE_RAW).size(), px.size());
        EXPECT_TRUE(Pixels(Read(s.get(), QZS_DECODE_ALL), columns) == px);
    }
}

// Data that is not whole rows of the image's width is refused; the stream keeps its data.
TEST(CosEncoders, CcittRefusesPartialRows)
{
    Doc d;
    auto s = d.Stream();
    ASSERT_EQ(s->SetData(NewBlock("keep").get(), nullptr, nullptr, 0), S_OK);
    QZS_ImageParams im;
    im.width = 45; // 6 bytes a row
    im.height = 2;
    im.components = 1;
    EXPECT_EQ(s->SetData(NewBlock(std::string(7, '\xFF')).get(), Filters({"CCITTFaxDecode"}).get(),
                         &im, 0),
              E_INVALIDARG);
    EXPECT_EQ(Read(s.get(), QZS_DECODE_ALL), "keep");
}

// ASCII85 and ASCIIHex, alone and over Flate, for lengths around their group sizes, zero
// groups and every byte value: qpdf's decoders give the bytes back; the text is printable,
// in short lines, with its end marker.
TEST(CosEncoders, AsciiRoundTrips)
{
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += char(i);
    const std::vector<std::string> inputs = {
        "",
        "a",
        "ab",
        "abc",
        "abcd",
        "abcde",
        std::string(4, '\0'),
        std::string(9, '\0'),
        all,
        std::string(300, '\xFF'),
        all + all + all,
    };
    struct Chain {
        std::initializer_list<const char*> filters;
        const char* unparsed;
        const char* end;
    } chains[] = {
        {{"ASCII85Decode"}, "/ASCII85Decode", "~>"},
        {{"ASCIIHexDecode"}, "/ASCIIHexDecode", ">"},
        {{"ASCII85Decode", "FlateDecode"}, "[ /ASCII85Decode /FlateDecode ]", "~>"},
        {{"AHx", "Fl"}, "[ /AHx /Fl ]", ">"},
    };
    for (const auto& chain : chains) {
        for (const auto& in : inputs) {
            SCOPED_TRACE(std::string(chain.unparsed) + ", " + std::to_string(in.size()) + " bytes");
            Doc d;
            auto s = d.Stream();
            ASSERT_EQ(s->SetData(NewBlock(in).get(), Filters(chain.filters).get(), nullptr, 0),
                      S_OK);
            EXPECT_EQ(Unparsed(s.get(), "/Filter"), chain.unparsed);
            EXPECT_TRUE(Read(s.get(), QZS_DECODE_ALL) == in);
            const std::string text = Read(s.get(), QZS_DECODE_RAW);
            ASSERT_GE(text.size(), std::string(chain.end).size());
            EXPECT_EQ(text.substr(text.size() - std::string(chain.end).size()), chain.end);
            std::size_t line = 0;
            for (char ch : text) {
                if (ch == '\n') {
                    line = 0;
                    continue;
                }
                EXPECT_TRUE(ch >= '!' && ch <= '~') << int(ch);
                EXPECT_LE(++line, 80u);
            }
        }
    }
    // Four zero bytes are one 'z'.
    Doc d;
    auto z = d.Stream();
    ASSERT_EQ(z->SetData(NewBlock(std::string(8, '\0')).get(), Filters({"ASCII85Decode"}).get(),
                         nullptr, 0),
              S_OK);
    EXPECT_EQ(Read(z.get(), QZS_DECODE_RAW), "zz~>");
}

// The writer of a stream keeps its ASCII stages; a JBIG2 stage, which has no encoder, is
// written as Flate and the stream says so (its JBIG2 parameters go with the old data).
TEST(CosEncoders, WriterKeepsAsciiStagesAndWritesFlateForJbig2)
{
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data += char((i * 31) ^ (i >> 2));
    struct Case {
        const char* filter;
        const char* parms;
        const char* writerStage; // filter name the writer's first stage reports
        const char* filterAfter;
        const char* parmsAfter;
    } cases[] = {
        {"[ /ASCII85Decode /FlateDecode ]", nullptr, "ASCII85Decode",
         "[ /ASCII85Decode /FlateDecode ]", ""},
        {"/ASCIIHexDecode", nullptr, "ASCIIHexDecode", "/ASCIIHexDecode", ""},
        {"/JBIG2Decode", "<< /Foo 2 >>", "FlateDecode", "/FlateDecode", ""},
        {"[ /ASCIIHexDecode /JBIG2Decode ]", "[ null << /Foo 1 >> ]", "ASCIIHexDecode",
         "[ /ASCIIHexDecode /FlateDecode ]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        Doc d;
        QPDFObjectHandle h = d.pdf->newStream(std::string("old"));
        h.getDict().replaceKey("/Filter", QPDFObjectHandle::parse(c.filter));
        if (c.parms) h.getDict().replaceKey("/DecodeParms", QPDFObjectHandle::parse(c.parms));
        auto s = qzs::Wrap(d.doc.get(), h);
        ComPtr<IQZS_StreamWriter> w;
        ASSERT_EQ(s->CreateStreamWriter(nullptr, 0, w.put()), S_OK);
        ATOM32 f = 0;
        EXPECT_EQ(w->GetFilterName(0, &f), S_OK);
        EXPECT_EQ(qzs::AtomName(f), c.writerStage);
        ASSERT_EQ(w->Write(reinterpret_cast<const BYTE*>(data.data()), int(data.size())), S_OK);
        ASSERT_EQ(w->Finish(), S_OK) << qzhost::LastErrorMessage();
        EXPECT_EQ(Unparsed(s.get(), "/Filter"), c.filterAfter);
        EXPECT_EQ(Unparsed(s.get(), "/DecodeParms"), c.parmsAfter);
        EXPECT_TRUE(Read(s.get(), QZS_DECODE_ALL) == data);
    }
}

} // namespace
