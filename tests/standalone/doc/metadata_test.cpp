// The stand-in's document information and XMP objects over real files: properties of every
// form, writes that create what is missing, unreadable packets, dates and trapping; the XMP
// object's kept tree against every way the packet can change under it.
#include <functional>

#include <exempi/xmp.h>

#include "host/IAUX.h"
#include "platform/bstr.h"
#include "platform/localtime.h"
#include "standalone/app/AuxLibrary.h"
#include "standalone/cos/Cos.h"
#include "tests/standalone/doc/DocFixture.h"

namespace
{

using qztest::OpenPdf;

const char16_t kDC[] = u"http://purl.org/dc/elements/1.1/";
const char16_t kPDF[] = u"http://ns.adobe.com/pdf/1.3/";
const char16_t kID[] = u"http://www.aiim.org/pdfa/ns/id/";

// The body lands inside the one rdf:Description, where only the dc and pdf prefixes are declared.
// A property with any other prefix has to declare it on its own element, as kt:thing does in a
// later test.
std::string PacketWith(const std::string& body)
{
    return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
           "xmlns:x=\"adobe:ns:meta/\">"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">" +
           body + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// googletest builds a new fixture for each test, so every test writes its files into a directory
// object of its own and no packet carries over between tests.
class MetadataObjects : public ::testing::Test
{
protected:
    // A one-page file with the given packet (none: no /Metadata) and Info entries.
    ComPtr<IQZK_Document> Open(const std::string* packet, const std::string& info = "",
                               const char* file = "in.pdf")
    {
        // The packet becomes the stream's data without being parsed here, which lets a test pass
        // broken XML. A null pointer leaves /Metadata out, while an empty string would still make
        // a stream.
        qztest::PdfBuilder b;
        b.AddPage();
        if (packet) {
            QPDFObjectHandle s = b.Pdf().newStream(*packet);
            s.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Metadata"));
            s.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/XML"));
            b.Root().replaceKey("/Metadata", s);
        }
        // The trailer's /Info has to refer to an indirect object, so the parsed dictionary is made
        // one first.
        if (!info.empty())
            b.Pdf().getTrailer().replaceKey(
                "/Info", b.Pdf().makeIndirectObject(QPDFObjectHandle::parse(info)));
        // The document under test is read back from disk, not taken from the builder. A test that
        // keeps two documents open must pass different file names, or the second write would hit
        // the file the first one has open.
        qztest::Opened o = OpenPdf(b.WriteTo(dir / file));
        EXPECT_EQ(o.hr, S_OK) << o.message;
        return o.doc;
    }
    // Reads one property and also demands S_OK. A property that is absent must therefore succeed
    // with empty text, which is what the comparisons with an empty string rely on.
    static std::u16string Get(IQZK_Metadata* m, const char16_t* ns, const char16_t* name)
    {
        Bstr v;
        EXPECT_EQ(m->GetProperty(ns, name, v.put()), S_OK);
        return v.str();
    }
    // Outlives the documents that a test body holds in local variables, since those are released
    // when the body returns and the fixture is destroyed afterwards.
    qztest::TestDir dir;
};

TEST_F(MetadataObjects, NoPacketIsNoneUntilAskedToCreate)
{
    ComPtr<IQZK_Document> doc = Open(nullptr);
    ComPtr<IQZK_Metadata> m;
    // With 0 the call only looks: a missing packet is S_FALSE and the pointer stays empty. With -1
    // the packet is made.
    EXPECT_EQ(doc->GetMetadata(0, m.put()), S_FALSE);
    EXPECT_FALSE(m);
    ASSERT_EQ(doc->GetMetadata(-1, m.put()), S_OK);
    ASSERT_TRUE(m);
    EXPECT_EQ(Get(m.get(), kDC, u"dc:title"), u"");
    ComPtr<IMemBlock> saved;
    ASSERT_EQ(m->Save(saved.put()), S_OK);
    std::size_t size = 0;
    saved->GetSize(&size);
    EXPECT_GT(size, 0u); // an empty packet with its wrapper
    ComPtr<IQZK_Metadata> again;
    // The second lookup uses 0 again and now succeeds, so the created packet belongs to the
    // document and not just to the object that asked for it.
    EXPECT_EQ(doc->GetMetadata(0, again.put()), S_OK);
}

TEST_F(MetadataObjects, ReadsEveryFormAndWritesTheStandardArrayForms)
{
    std::string p = PacketWith(
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"de\">Titel</rdf:li><rdf:li xml:lang=\"x-default\">"
        "Title</rdf:li></rdf:Alt></dc:title><dc:creator><rdf:Seq><rdf:li>Ann</rdf:li>"
        "<rdf:li>Bob</rdf:li></rdf:Seq></dc:creator><pdf:Producer>p</pdf:Producer>");
    ComPtr<IQZK_Document> doc = Open(&p);
    ComPtr<IQZK_Metadata> m;
    ASSERT_EQ(doc->GetMetadata(0, m.put()), S_OK);
    // The x-default item stands second in the alternative, so "Title" shows that the language
    // decides and not the position. The creator is an ordered array and gives its first item,
    // "Ann".
    EXPECT_EQ(Get(m.get(), kDC, u"dc:title"), u"Title");
    EXPECT_EQ(Get(m.get(), kDC, u"dc:creator"), u"Ann");
    EXPECT_EQ(Get(m.get(), kPDF, u"pdf:Producer"), u"p");
    LONG n = 0;
    ASSERT_EQ(m->GetArrayCount(kDC, u"dc:creator", &n), S_OK);
    EXPECT_EQ(n, 2);
    Bstr second;
    // Indexes start at 0, so 1 is the second creator.
    ASSERT_EQ(m->GetArrayItem(kDC, u"dc:creator", 1, second.put()), S_OK);
    EXPECT_EQ(second.str(), u"Bob");
    // Asking a simple property for its item count is not an error: it answers S_OK with 0.
    ASSERT_EQ(m->GetArrayCount(kPDF, u"pdf:Producer", &n), S_OK);
    EXPECT_EQ(n, 0);

    // Writing: the default language item of an alternative, a one-item array, a new
    // description as a language alternative, and an unqualified name in a known namespace.
    EXPECT_EQ(m->SetProperty(kDC, u"", u"dc:title", u"New"), S_OK);
    // The write replaces the whole array instead of its first item: the count goes from 2 (Ann,
    // Bob) to 1 (Cy).
    EXPECT_EQ(m->SetProperty(kDC, u"", u"dc:creator", u"Cy"), S_OK);
    EXPECT_EQ(m->SetProperty(kDC, u"", u"dc:description", u"About"), S_OK);
    // This namespace is not declared in the packet that was opened, so the write has to bring it
    // in.
    EXPECT_EQ(m->SetProperty(kID, u"", u"part", u"2"), S_OK);
    EXPECT_EQ(Get(m.get(), kDC, u"dc:title"), u"New");
    EXPECT_EQ(Get(m.get(), kDC, u"dc:description"), u"About");
    EXPECT_EQ(Get(m.get(), kID, u"part"), u"2");
    ASSERT_EQ(m->GetArrayCount(kDC, u"dc:creator", &n), S_OK);
    EXPECT_EQ(n, 1);

    // The writes are in the catalog's stream, unencoded.
    ComPtr<IQZS_Document> cos;
    ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
    std::shared_ptr<Buffer> data =
        qzs::QpdfOf(cos.get())->getRoot().getKey("/Metadata").getStreamData(qpdf_dl_all);
    std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
    // getStreamData above decodes whatever filters there are, so finding the text would not show
    // that the stream is unencoded. The absent /Filter key, which qpdf returns as a null object,
    // does.
    EXPECT_EQ(
        qzs::QpdfOf(cos.get())->getRoot().getKey("/Metadata").getDict().getKey("/Filter").isNull(),
        true);
    EXPECT_NE(text.find("Cy"), std::string::npos) << text;
    EXPECT_NE(text.find("About"), std::string::npos);
}

TEST_F(MetadataObjects, UnreadablePacketReadsEmptyAndTheFirstWriteReplacesIt)
{
    // The packet breaks off inside a tag, so it cannot be parsed as XML. Opening the object and
    // reading from it must succeed all the same.
    std::string p = "<x:xmpmeta><rdf:RDF><broken";
    ComPtr<IQZK_Document> doc = Open(&p);
    ComPtr<IQZK_Metadata> m;
    ASSERT_EQ(doc->GetMetadata(0, m.put()), S_OK);
    EXPECT_EQ(Get(m.get(), kDC, u"dc:title"), u"");
    ComPtr<IMemBlock> saved;
    // Save has to be checked before the write below, because that write replaces the unreadable
    // bytes.
    ASSERT_EQ(m->Save(saved.put()), S_OK);
    std::size_t size = 0;
    saved->GetSize(&size);
    EXPECT_EQ(size, p.size()); // Save gives the bytes as stored
    EXPECT_EQ(m->SetProperty(kDC, u"", u"dc:title", u"T"), S_OK);
    EXPECT_EQ(Get(m.get(), kDC, u"dc:title"), u"T");
}

TEST_F(MetadataObjects, LoadReplacesThePacket)
{
    std::string p = PacketWith("<pdf:Producer>old</pdf:Producer>");
    ComPtr<IQZK_Document> doc = Open(&p);
    ComPtr<IQZK_Metadata> m;
    ASSERT_EQ(doc->GetMetadata(0, m.put()), S_OK);
    ComPtr<IAUX_Library> aux = qzhost::CreateAuxLibrary(qzhost::CreateMessageLog());
    ComPtr<IMemBlock> block;
    ASSERT_EQ(aux->CreateMemBlock(0, block.put()), S_OK);
    std::string replacement = PacketWith("<pdf:Producer>new</pdf:Producer>");
    ASSERT_EQ(block->Append(replacement.data(), replacement.size()), S_OK);
    EXPECT_EQ(m->Load(nullptr), E_POINTER);
    ASSERT_EQ(m->Load(block.get()), S_OK);
    EXPECT_EQ(Get(m.get(), kPDF, u"pdf:Producer"), u"new");
    ComPtr<IMemBlock> saved;
    ASSERT_EQ(m->Save(saved.put()), S_OK);
    std::size_t size = 0;
    saved->GetSize(&size);
    // Both packets have the same length, so it is the producer read above that tells new from old.
    // The size shows that the block was stored without additions or cuts.
    EXPECT_EQ(size, replacement.size());
}

TEST_F(MetadataObjects, InformationEntriesDatesAndTrapping)
{
    // The entries differ in type on purpose: a string, a name where text is usual, a date with an
    // offset, and a boolean. /Subject is left out to cover a missing entry.
    ComPtr<IQZK_Document> doc =
        Open(nullptr, "<< /Title (T) /Author /Name /CreationDate (D:20200102030405+01'00') "
                      "/Trapped true >>");
    ComPtr<IQZK_DocInfo> info;
    ASSERT_EQ(doc->GetDocInfo(info.put()), S_OK);
    Bstr t;
    ASSERT_EQ(info->GetItem(QZK_INFO_TITLE, t.put()), S_OK);
    EXPECT_EQ(t.str(), u"T");
    ASSERT_EQ(info->GetItem(QZK_INFO_AUTHOR, t.put()), S_OK);
    // A name object is answered as its text without the slash.
    EXPECT_EQ(t.str(), u"Name");
    ASSERT_EQ(info->GetItem(QZK_INFO_SUBJECT, t.put()), S_OK);
    EXPECT_EQ(t.str(), u"");
    EXPECT_EQ(info->GetItem(6, t.put()), E_INVALIDARG);

    double date = 0;
    // The clock digits are taken as written: 03:04:05 with offset +01'00' reads back as hour 3,
    // not shifted to another zone.
    ASSERT_EQ(info->GetCreationDate(&date), S_OK);
    qz::LocalDateTime when;
    ASSERT_TRUE(qz::FromVariantTime(date, &when));
    EXPECT_EQ(when.year, 2020);
    EXPECT_EQ(when.month, 1);
    EXPECT_EQ(when.day, 2);
    EXPECT_EQ(when.hour, 3);
    EXPECT_EQ(when.second, 5);
    ASSERT_EQ(info->SetCreationDate(date), S_OK);
    ASSERT_EQ(info->GetItem(QZK_INFO_CREATION_DATE, t.put()), S_OK);
    // rfind from position 0 is a starts-with test. Only the digits down to the seconds are
    // compared, since an automation date carries no offset from which the original ending could be
    // restored.
    EXPECT_EQ(t.utf8().rfind("D:20200102030405", 0), 0u) << t.utf8();

    ATOM32 trapped = 0;
    ASSERT_EQ(info->GetTrapped(&trapped), S_OK);
    // The entry is the boolean true, yet the answer is the atom of the name True, so callers need
    // to handle one form only.
    EXPECT_EQ(trapped, qzs::Atom("True"));
    ASSERT_EQ(info->SetTrapped(VARIANT_FALSE), S_OK);
    ASSERT_EQ(info->GetTrapped(&trapped), S_OK);
    EXPECT_EQ(trapped, qzs::Atom("False"));

    ComPtr<IQZS_Object> author;
    // GetItem gave this entry as text; here the object itself comes back, so its type is still a
    // name.
    ASSERT_EQ(info->GetItemObject(u"Author", author.put()), S_OK);
    int type = 0;
    author->GetType(&type);
    EXPECT_EQ(type, QZS_NAME);
    // A null object removes the entry, after which the lookup answers S_FALSE instead of an error.
    ASSERT_EQ(info->SetItemObject(u"Author", nullptr), S_OK);
    EXPECT_EQ(info->GetItemObject(u"Author", author.put()), S_FALSE);
}

TEST_F(MetadataObjects, FirstWriteMakesTheInformationDictionary)
{
    ComPtr<IQZK_Document> doc = Open(nullptr);
    ComPtr<IQZK_DocInfo> info;
    ASSERT_EQ(doc->GetDocInfo(info.put()), S_OK);
    Bstr t;
    ASSERT_EQ(info->GetItem(QZK_INFO_TITLE, t.put()), S_OK);
    EXPECT_TRUE(t.str().empty());
    // Starts at 1 so that the 0 expected for a missing date must have been written by the call.
    double date = 1;
    ASSERT_EQ(info->GetCreationDate(&date), S_OK);
    EXPECT_EQ(date, 0);
    // Characters outside ASCII check that the text encoding survives the way into the dictionary
    // and back.
    ASSERT_EQ(info->SetItem(QZK_INFO_TITLE, u"Grüße"), S_OK);
    ASSERT_EQ(info->GetItem(QZK_INFO_TITLE, t.put()), S_OK);
    EXPECT_EQ(t.str(), u"Grüße");
    ComPtr<IQZS_Document> cos;
    ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
    ComPtr<IQZS_Object> dict;
    EXPECT_EQ(cos->GetInfoDict(0, dict.put()), S_OK);
}

// ---------------------------------------------------------------------------- kept tree

ComPtr<IMemBlock> BlockOf(const std::string& bytes)
{
    // One library serves every call and is created on the first one.
    static ComPtr<IAUX_Library> aux = qzhost::CreateAuxLibrary(qzhost::CreateMessageLog());
    ComPtr<IMemBlock> block;
    // The ASSERT macros return without a value, so a helper that returns something has to use
    // EXPECT and carry on after a failure.
    EXPECT_EQ(aux->CreateMemBlock(0, block.put()), S_OK);
    if (!bytes.empty()) EXPECT_EQ(block->Append(bytes.data(), bytes.size()), S_OK);
    return block;
}

// The catalog's packet as its decoded bytes.
std::string StreamBytes(IQZK_Document* doc)
{
    ComPtr<IQZS_Document> cos;
    EXPECT_EQ(doc->GetCosDocument(cos.put()), S_OK);
    std::shared_ptr<Buffer> data =
        qzs::QpdfOf(cos.get())->getRoot().getKey("/Metadata").getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
}

ComPtr<IQZS_Object> Catalog(IQZK_Document* doc)
{
    ComPtr<IQZS_Document> cos;
    EXPECT_EQ(doc->GetCosDocument(cos.put()), S_OK);
    ComPtr<IQZS_Object> root;
    EXPECT_EQ(cos->GetRoot(root.put()), S_OK);
    return root;
}

// A filter list with Flate as its single entry and no decode parameters.
ComPtr<IQZS_FilterList> FlateOnly()
{
    ComPtr<IQZS_FilterList> list;
    EXPECT_EQ(qzs::StructureLibrary()->NewFilterList(list.put()), S_OK);
    EXPECT_EQ(list->Add(qzs::Atom("FlateDecode"), nullptr), S_OK);
    return list;
}

// An object that has read the packet answers for the packet the stream holds after any edit:
// through itself or another object of the document, through the structure library's objects
// (the decoded bytes change, whatever the filters), through a new stream under /Metadata, and
// through qpdf outside any host call.  "old" and "new" have the same length.
TEST_F(MetadataObjects, KeptTreeFollowsEveryEditOfThePacket)
{
    // Equal lengths mean that comparing stream sizes would not be enough to notice the edit.
    const std::string before = PacketWith("<pdf:Producer>old</pdf:Producer>");
    const std::string after = PacketWith("<pdf:Producer>new</pdf:Producer>");
    struct Case {
        const char* edit;
        std::function<void(IQZK_Document*, IQZK_Metadata*)> run;
    };
    const Case cases[] = {
        {"Load through the object",
         [&](IQZK_Document*, IQZK_Metadata* m) { ASSERT_EQ(m->Load(BlockOf(after).get()), S_OK); }},
        {"Load through another object",
         [&](IQZK_Document* doc, IQZK_Metadata*) {
             ComPtr<IQZK_Metadata> other;
             ASSERT_EQ(doc->GetMetadata(0, other.put()), S_OK);
             ASSERT_EQ(other->Load(BlockOf(after).get()), S_OK);
         }},
        {"SetProperty through another object",
         [&](IQZK_Document* doc, IQZK_Metadata*) {
             ComPtr<IQZK_Metadata> other;
             ASSERT_EQ(doc->GetMetadata(0, other.put()), S_OK);
             // Here the edit is made through a property, so the stored packet is one the toolkit
             // has written. The other cases hand over the bytes of "after" whole.
             ASSERT_EQ(other->SetProperty(kPDF, u"", u"pdf:Producer", u"new"), S_OK);
         }},
        {"unencoded data through the stream object",
         [&](IQZK_Document* doc, IQZK_Metadata*) {
             ComPtr<IQZS_Object> s;
             ASSERT_EQ(Catalog(doc)->Get(qzs::Atom("Metadata"), s.put()), S_OK);
             ASSERT_EQ(s->SetData(BlockOf(after).get(), nullptr, nullptr, 0), S_OK);
         }},
        {"Flate-encoded data through the stream object",
         [&](IQZK_Document* doc, IQZK_Metadata*) {
             ComPtr<IQZS_Object> s;
             ASSERT_EQ(Catalog(doc)->Get(qzs::Atom("Metadata"), s.put()), S_OK);
             // The block holds plain bytes and the list names the filter to store them with. The
             // kept object has to see the decoded packet, not the compressed data.
             ASSERT_EQ(s->SetData(BlockOf(after).get(), FlateOnly().get(), nullptr, 0), S_OK);
         }},
        {"a new stream under the catalog's /Metadata",
         [&](IQZK_Document* doc, IQZK_Metadata*) {
             ComPtr<IQZS_Document> cos;
             ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
             ComPtr<IQZS_Object> s;
             ASSERT_EQ(qzs::StructureLibrary()->NewStream(cos.get(), s.put()), S_OK);
             ASSERT_EQ(s->SetData(BlockOf(after).get(), nullptr, nullptr, 0), S_OK);
             // The old stream is never edited, only unhooked from the catalog. An object that
             // watched just the stream it first read would go on answering "old".
             ASSERT_EQ(Catalog(doc)->Set(qzs::Atom("Metadata"), s.get(), 0), S_OK);
         }},
        {"qpdf outside any host call",
         [&](IQZK_Document* doc, IQZK_Metadata*) {
             ComPtr<IQZS_Document> cos;
             ASSERT_EQ(doc->GetCosDocument(cos.put()), S_OK);
             // No host interface takes part in this change, so the object can learn of it only by
             // looking at the stream again. The null filter and parameters store the bytes
             // unencoded.
             qzs::QpdfOf(cos.get())
                 ->getRoot()
                 .getKey("/Metadata")
                 .replaceStreamData(after, QPDFObjectHandle::newNull(),
                                    QPDFObjectHandle::newNull());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        // Each case starts from its own document. The previous one is released at the end of the
        // loop body, before in.pdf is written again.
        ComPtr<IQZK_Document> doc = Open(&before);
        ComPtr<IQZK_Metadata> m;
        ASSERT_EQ(doc->GetMetadata(0, m.put()), S_OK);
        // This read is what makes the object keep a tree. Without it the read after the edit would
        // be a first parse and would prove nothing.
        ASSERT_EQ(Get(m.get(), kPDF, u"pdf:Producer"), u"old");
        // A failed ASSERT inside the lambda leaves the lambda only, so the checks below still run;
        // the trace names the edit they belong to.
        c.run(doc.get(), m.get());
        EXPECT_EQ(Get(m.get(), kPDF, u"pdf:Producer"), u"new");
        // A write through the object edits the packet it now holds, not the one it read.
        ASSERT_EQ(m->SetProperty(kDC, u"", u"dc:format", u"application/pdf"), S_OK);
        // A fresh object reads what was really stored. Had the write started from the tree of the
        // first read, "old" would be back in the packet here.
        ComPtr<IQZK_Metadata> fresh;
        ASSERT_EQ(doc->GetMetadata(0, fresh.put()), S_OK);
        EXPECT_EQ(Get(fresh.get(), kPDF, u"pdf:Producer"), u"new");
        EXPECT_EQ(Get(fresh.get(), kDC, u"dc:format"), u"application/pdf");
    }
}

// A kept tree never answers for a packet that is gone: the calls fail as they would on a new
// object.
TEST_F(MetadataObjects, KeptTreeDoesNotOutliveThePacketOrTheDocument)
{
    const std::string p = PacketWith("<pdf:Producer>old</pdf:Producer>");
    ComPtr<IQZK_Document> doc = Open(&p);
    ComPtr<IQZK_Metadata> m;
    ASSERT_EQ(doc->GetMetadata(0, m.put()), S_OK);
    ASSERT_EQ(Get(m.get(), kPDF, u"pdf:Producer"), u"old");
    // The document stays open and only the catalog key goes, so the object has to notice the
    // missing packet by itself.
    ASSERT_EQ(Catalog(doc.get())->Remove(qzs::Atom("Metadata")), S_OK);
    Bstr v;
    EXPECT_EQ(m->GetProperty(kPDF, u"pdf:Producer", v.put()), E_UNEXPECTED);
    LONG n = -1;
    EXPECT_EQ(m->GetArrayCount(kPDF, u"pdf:Producer", &n), E_UNEXPECTED);

    // The first document is still open on in.pdf, hence the second file name.
    ComPtr<IQZK_Document> other = Open(&p, "", "other.pdf");
    ASSERT_EQ(other->GetMetadata(0, m.put()), S_OK);
    ASSERT_EQ(Get(m.get(), kPDF, u"pdf:Producer"), u"old");
    // The metadata object is still held when its document closes. It stays callable, but each call
    // has to fail instead of answering from the tree.
    ASSERT_EQ(other->Close(0), S_OK);
    EXPECT_EQ(m->GetProperty(kPDF, u"pdf:Producer", v.put()), E_UNEXPECTED);
    EXPECT_EQ(m->GetArrayItem(kPDF, u"pdf:Producer", 0, v.put()), E_UNEXPECTED);
}

// One object used for a run of reads and writes answers every call as a new object would (a
// new object parses the stream for its first call), and its writes store the same bytes.
// The toolkit makes a simple dc:type a bag when it parses a packet, so the tree an edit left
// behind is not the tree of the packet the edit stored.
TEST_F(MetadataObjects, KeptObjectAnswersAsANewObjectWould)
{
    // The packet declares this first namespace itself, under the prefix kt. The second appears
    // nowhere in it, so the step that writes there supplies the prefix kn.
    const char16_t kMine[] = u"http://example.com/ns/kept-tree/";
    const char16_t kNew[] = u"http://example.com/ns/kept-tree-new/";
    const std::string p = PacketWith(
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"de\">Titel</rdf:li><rdf:li xml:lang=\"x-default\">"
        "Title</rdf:li></rdf:Alt></dc:title><dc:creator><rdf:Seq><rdf:li>Ann</rdf:li>"
        "<rdf:li>Bob</rdf:li></rdf:Seq></dc:creator><pdf:Producer>p</pdf:Producer>"
        "<kt:thing xmlns:kt=\"http://example.com/ns/kept-tree/\">t</kt:thing>");
    // Inside this test the enumerator Get hides the fixture's Get helper, so property reads go
    // through the answer lambda below.
    enum Op { Get, Set, Count, Item };
    struct Step {
        Op op;
        const char16_t* ns;
        const char16_t* name;
        const char16_t* value; // Set: the text; Item: unused
        LONG index;
        const char16_t* prefix;
    };
    // The order matters: reads first fill the kept tree, then each write is followed by reads that
    // could expose a stale or merely edited one. The producer value holds a CR LF pair, which XML
    // parsing turns into LF, and a control character that XML 1.0 does not allow, so text held in
    // memory and text parsed back could differ. The property x is written with its prefix and read
    // without it.
    const Step steps[] = {
        {Get, kDC, u"dc:title", nullptr, 0, u""},
        {Count, kDC, u"dc:creator", nullptr, 0, u""},
        {Item, kDC, u"dc:creator", nullptr, 1, u""},
        {Get, kMine, u"thing", nullptr, 0, u""},
        {Set, kDC, u"dc:title", u"T2", 0, u""},
        {Get, kDC, u"dc:title", nullptr, 0, u""},
        {Set, kDC, u"dc:type", u"Text", 0, u""},
        {Count, kDC, u"dc:type", nullptr, 0, u""},
        {Set, kDC, u"dc:type", u"Image", 0, u""},
        {Count, kDC, u"dc:type", nullptr, 0, u""},
        {Item, kDC, u"dc:type", nullptr, 0, u""},
        {Set, kDC, u"dc:creator", u"Cy", 0, u""},
        {Set, kPDF, u"pdf:Producer", u"a\r\nb\x01", 0, u""},
        {Get, kPDF, u"pdf:Producer", nullptr, 0, u""},
        {Count, kDC, u"dc:creator", nullptr, 0, u""},
        {Set, kNew, u"kn:x", u"1", 0, u"kn"},
        {Get, kNew, u"x", nullptr, 0, u""},
        {Item, kDC, u"dc:title", nullptr, 0, u""},
        {Get, kDC, u"dc:creator", nullptr, 0, u""},
    };
    // kept: one object for every call; each: a new object for every call, on a second copy.
    ComPtr<IQZK_Document> doc = Open(&p, "", "kept.pdf");
    // Both documents start from the same packet and go through the same steps, so any difference
    // comes from keeping the object.
    ComPtr<IQZK_Document> twin = Open(&p, "", "each.pdf");
    ComPtr<IQZK_Metadata> kept;
    ASSERT_EQ(doc->GetMetadata(0, kept.put()), S_OK);
    int i = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(i++));
        ComPtr<IQZK_Metadata> each;
        ASSERT_EQ(twin->GetMetadata(0, each.put()), S_OK);
        // Result code, text and count are joined into one string, so a single comparison covers
        // them all. Parts that an operation does not set keep their start values, empty text and
        // -1.
        auto answer = [&](IQZK_Metadata* m) {
            Bstr text;
            LONG n = -1;
            HRESULT hr = E_FAIL;
            switch (s.op) {
            case Get:
                hr = m->GetProperty(s.ns, s.name, text.put());
                break;
            case Set:
                hr = m->SetProperty(s.ns, s.prefix, s.name, s.value);
                break;
            case Count:
                hr = m->GetArrayCount(s.ns, s.name, &n);
                break;
            case Item:
                hr = m->GetArrayItem(s.ns, s.name, s.index, text.put());
                break;
            }
            return std::to_string(hr) + " " + text.utf8() + " " + std::to_string(n);
        };
        EXPECT_EQ(answer(kept.get()), answer(each.get()));
        if (s.op == Set) EXPECT_EQ(StreamBytes(doc.get()), StreamBytes(twin.get()));
    }
    // The loop shows only that the two ways agree. This pins the actual value: after writing
    // "Text" and then "Image" there is one item, not two.
    LONG n = 0;
    ASSERT_EQ(kept->GetArrayCount(kDC, u"dc:type", &n), S_OK);
    EXPECT_EQ(n, 1); // the one item the last write made
}

TEST(LocalTime, AutomationDatesRoundTrip)
{
    // A leap day two seconds before midnight: a rounding slip in the day fraction could spill into
    // the next minute, day or month.
    qz::LocalDateTime t{2024, 2, 29, 23, 59, 58, 0};
    qz::LocalDateTime back;
    ASSERT_TRUE(qz::FromVariantTime(qz::ToVariantTime(t), &back));
    // The offset is cleared because the date number cannot carry it, leaving the comparison to the
    // calendar and clock fields.
    back.utcOffsetMinutes = 0;
    EXPECT_EQ(back, t);
    // Automation dates count days from 30 December 1899, with the time of day as the fraction.
    // Noon on 1 January 1900 is two days and a half later, so 2.5.
    EXPECT_DOUBLE_EQ(qz::ToVariantTime({1899, 12, 30, 0, 0, 0, 0}), 0.0);
    EXPECT_DOUBLE_EQ(qz::ToVariantTime({1900, 1, 1, 12, 0, 0, 0}), 2.5);
    // So many days lie far beyond the year 9999, where automation dates end, and the conversion
    // has to refuse them.
    EXPECT_FALSE(qz::FromVariantTime(1e12, &back));
}

} // namespace
