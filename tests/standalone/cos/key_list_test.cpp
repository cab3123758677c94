// A dictionary's keys by index (GetCount, GetKeyAtom, GetKeyBytes, GetItem) are always those the
// dictionary holds now, whatever changed it since the last call: another host interface that
// edits the same dictionary through qpdf, another wrapper of it, or stand-in code inside a host
// call.  Small dictionaries and large ones (more keys than a walk would relist cheaply) alike.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "host/IQZK_Content.h"
#include "standalone/common/Boundary.h"
#include "tests/standalone/cos/CosFixture.h"
#include "tests/standalone/doc/DocFixture.h"

namespace
{

using costest::A;
using costest::Doc;

// The keys of a dictionary walked by index, as a plug-in walks them; every index must answer
// the same key through both key calls and give a value.
std::vector<std::string> Walk(IQZS_Object* dict)
{
    std::vector<std::string> keys;
    int n = -1;
    EXPECT_EQ(dict->GetCount(&n), S_OK);
    for (int i = 0; i < n; ++i) {
        ATOM32 atom = 0;
        EXPECT_EQ(dict->GetKeyAtom(i, 0, &atom), S_OK);
        BYTE bytes[128];
        int length = 0;
        EXPECT_EQ(dict->GetKeyBytes(i, bytes, int(sizeof bytes), &length), S_OK);
        const std::string name = qzs::AtomName(atom);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), std::size_t(length)), name);
        ComPtr<IQZS_Object> value;
        EXPECT_EQ(dict->GetItem(i, value.put()), S_OK) << name;
        keys.push_back(name);
    }
    return keys;
}

// The keys qpdf lists for the dictionary now (without the slash).
std::vector<std::string> QpdfKeys(IQZS_Object* dict)
{
    QPDFObjectHandle h = qzs::Unwrap(dict);
    if (h.isStream()) h = h.getDict();
    std::vector<std::string> keys;
    for (const auto& k : h.getKeys())
        keys.push_back(k.substr(1));
    return keys;
}

bool Has(const std::vector<std::string>& keys, const std::string& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Entries that make a dictionary large (kPad keys), sorting after every key the cases use.
constexpr int kPad = 80;
void Pad(QPDFObjectHandle dict, QPDFObjectHandle value)
{
    for (int i = 0; i < kPad; ++i)
        dict.replaceKey("/ZzPad" + std::to_string(100 + i), value);
}

// ----------------------------------------------------------------------------- other interfaces
// An open document and the objects the cases edit.
struct Host {
    ComPtr<IQZK_Document> doc;
    ComPtr<IQZS_Document> cos;
    ComPtr<IQZK_Page> page;
};

struct HostEditCase {
    const char* name;
    // Which dictionary is watched: "page", "catalog", "info" or "xobjects" (the page's
    // /Resources /XObject).
    const char* watched;
    std::string key; // the key the edit adds (added) or removes
    bool added;
    std::function<void(Host&)> edit; // through a host interface other than the object's
};

void PrintTo(const HostEditCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostEdits : public ::testing::TestWithParam<std::tuple<HostEditCase, bool>>
{
};

TEST_P(HostEdits, ShowInTheNextIndexedAccess)
{
    const auto& [c, large] = GetParam();
    qztest::TestDir dir;
    qztest::PdfBuilder b;
    QPDFObjectHandle page = b.AddPage({0, 0, 200, 200}, "/Fm0 Do\n");
    auto form = [&](const char* content) {
        QPDFObjectHandle f = QPDFObjectHandle::newStream(&b.Pdf(), content);
        f.replaceDict(
            QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] >>"));
        return b.Pdf().makeIndirectObject(f);
    };
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Fm0", form("0 0 5 5 re f"));
    QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", xobjects);
    page.replaceKey("/Resources", resources);
    page.replaceKey("/UserUnit", QPDFObjectHandle::newReal(3.0, 1));
    b.Root().replaceKey("/Version", QPDFObjectHandle::newName("/1.7"));
    b.Root().replaceKey("/QzSpareForm", form("5 5 5 5 re f"));
    QPDFObjectHandle info = b.Pdf().makeIndirectObject(
        QPDFObjectHandle::parse("<< /Producer (fixture) /Author (someone) >>"));
    b.Pdf().getTrailer().replaceKey("/Info", info);
    if (large) {
        Pad(page, QPDFObjectHandle::newInteger(1));
        Pad(b.Root(), QPDFObjectHandle::newInteger(1));
        Pad(info, QPDFObjectHandle::newInteger(1));
        Pad(xobjects, xobjects.getKey("/Fm0"));
    }
    qztest::Opened file = qztest::OpenPdf(b.WriteTo(dir / "edits.pdf"));
    ASSERT_EQ(file.hr, S_OK) << file.message;
    Host o{file.doc, nullptr, qztest::PageAt(file.doc.get(), 0)};
    ASSERT_EQ(o.doc->GetCosDocument(o.cos.put()), S_OK);

    ComPtr<IQZS_Object> watched;
    const std::string w = c.watched;
    if (w == "page" || w == "xobjects") {
        ASSERT_EQ(o.page->GetDictionary(watched.put()), S_OK);
        if (w == "xobjects") {
            ComPtr<IQZS_Object> res, xo;
            ASSERT_EQ(watched->Get(A("Resources"), res.put()), S_OK);
            ASSERT_EQ(res->Get(A("XObject"), xo.put()), S_OK);
            watched = xo;
        }
    } else if (w == "catalog") {
        ASSERT_EQ(o.cos->GetRoot(watched.put()), S_OK);
    } else {
        ASSERT_EQ(o.cos->GetInfoDict(0, watched.put()), S_OK);
    }
    ASSERT_TRUE(watched);

    // Walked twice, so that whatever the wrapper keeps between calls is in place.
    const std::vector<std::string> before = Walk(watched.get());
    ASSERT_EQ(Walk(watched.get()), before);
    ASSERT_EQ(before.size() > std::size_t(kPad), large);
    ASSERT_EQ(Has(before, c.key), !c.added);

    c.edit(o);
    const std::vector<std::string> after = Walk(watched.get());
    EXPECT_EQ(after, QpdfKeys(watched.get()));
    EXPECT_EQ(Has(after, c.key), c.added);
    EXPECT_EQ(after.size(), before.size() + (c.added ? 1 : -1));
}

const HostEditCase kHostEdits[] = {
    {"UserUnitReset", "page", "UserUnit", false,
     [](Host& o) { ASSERT_EQ(o.page->SetUserUnit(1.0), S_OK); }},
    {"MetadataMadeForTheCatalog", "catalog", "Metadata", true,
     [](Host& o) {
         ComPtr<IQZK_Metadata> m;
         ASSERT_EQ(o.doc->GetMetadata(-1, m.put()), S_OK);
     }},
    {"VersionLoweredBelowTheCatalogs", "catalog", "Version", false,
     [](Host& o) {
         ComPtr<IQZK_DocumentProps> props;
         ASSERT_EQ(o.doc->GetDocumentProps(props.put()), S_OK);
         ASSERT_EQ(props->SetVersion((1 << 16) | 4), S_OK);
     }},
    {"InformationEntryWritten", "info", "Title", true,
     [](Host& o) {
         ComPtr<IQZK_DocInfo> info;
         ASSERT_EQ(o.doc->GetDocInfo(info.put()), S_OK);
         ASSERT_EQ(info->SetItem(QZK_INFO_TITLE, u"A title"), S_OK);
     }},
    // The content writer names the new form in the page's own resource dictionary.
    {"ResourceNamedByAContentEdit", "xobjects", "QzFm1", true,
     [](Host& o) {
         ComPtr<IQZS_Object> root, spare;
         ASSERT_EQ(o.cos->GetRoot(root.put()), S_OK);
         ASSERT_EQ(root->Get(A("QzSpareForm"), spare.put()), S_OK);
         ComPtr<IQZK_FormXObject> form;
         ASSERT_EQ(o.doc->CreateForm(spare.get(), form.put()), S_OK);
         LONG id = 0;
         ASSERT_EQ(form->GetResourceId(&id), S_OK);
         ComPtr<IQZK_Content> content;
         ASSERT_EQ(o.page->GetContent(QZK_CONTENT_WORKING_COPY, content.put()), S_OK);
         ComPtr<IQZK_ElementList> list;
         ASSERT_EQ(content->GetItems(list.put()), S_OK);
         ComPtr<IQZK_Element> first, added;
         ASSERT_EQ(list->GetItem(0, first.put()), S_OK);
         ASSERT_EQ(list->InsertCopy(first.get(), VARIANT_FALSE, QZK_ELEMENT_FORM, added.put()),
                   S_OK);
         ASSERT_EQ(added->SetFormId(id), S_OK);
         ASSERT_EQ(o.page->SetContent(content.get(), QZK_CONTENT_WORKING_COPY), S_OK);
     }},
};

INSTANTIATE_TEST_SUITE_P(CosKeyList, HostEdits,
                         ::testing::Combine(::testing::ValuesIn(kHostEdits), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Large" : "_Small");
                         });

// ----------------------------------------------------------------------------- other wrappers
TEST(CosKeyList, EditsThroughAnotherWrapperOfTheSameDictionaryShow)
{
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "large" : "small");
        // A stream's wrapper and a wrapper of the stream's own dictionary.
        Doc d;
        ComPtr<IQZS_Object> stream = d.Stream();
        if (large) Pad(qzs::Unwrap(stream.get()).getDict(), QPDFObjectHandle::newInteger(1));
        ComPtr<IQZS_Object> dict = qzs::Wrap(d.doc.get(), qzs::Unwrap(stream.get()).getDict());
        ASSERT_NE(dict.get(), stream.get());
        const auto streamKeys = Walk(stream.get());
        ASSERT_EQ(Walk(dict.get()), streamKeys);
        ASSERT_EQ(dict->SetInteger(A("A"), 1), S_OK);
        EXPECT_TRUE(Has(Walk(stream.get()), "A"));
        ASSERT_EQ(stream->Remove(A("A")), S_OK);
        EXPECT_EQ(Walk(dict.get()), streamKeys);

        // Two documents over one QPDF: two wrappers of the same indirect dictionary.
        auto other = qzs::MakeDocument(d.pdf);
        ComPtr<IQZS_Object> here = d.Dict(-1);
        if (large) Pad(qzs::Unwrap(here.get()), QPDFObjectHandle::newInteger(1));
        ComPtr<IQZS_Object> there = qzs::Wrap(other.get(), qzs::Unwrap(here.get()));
        ASSERT_NE(here.get(), there.get());
        const auto keys = Walk(here.get());
        ASSERT_EQ(Walk(there.get()), keys);
        ASSERT_EQ(there->SetName(A("B"), A("Name")), S_OK);
        std::vector<std::string> seen = Walk(here.get());
        EXPECT_EQ(seen, QpdfKeys(here.get()));
        EXPECT_TRUE(Has(seen, "B"));
        ASSERT_EQ(there->RemoveAll(), S_OK);
        EXPECT_TRUE(Walk(here.get()).empty());
    }
}

// ----------------------------------------------------------------------------- inside host calls
TEST(CosKeyList, DirectEditsInsideAHostCallShowAtOnce)
{
    // Stand-in code that reads through the interfaces and edits through qpdf in one host call
    // (as a host call that calls back into the plug-in between its own edits).
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "large" : "small");
        Doc d;
        ComPtr<IQZS_Object> dict = d.Dict(-1);
        QPDFObjectHandle h = qzs::Unwrap(dict.get());
        if (large) Pad(h, QPDFObjectHandle::newInteger(1));
        Walk(dict.get());
        HRESULT hr = qzhost::HostCall([&] {
            Walk(dict.get());
            h.replaceKey("/Inside", QPDFObjectHandle::newInteger(1));
            EXPECT_TRUE(Has(Walk(dict.get()), "Inside"));
            h.removeKey("/Inside");
            EXPECT_FALSE(Has(Walk(dict.get()), "Inside"));
            h.replaceKey("/Last", QPDFObjectHandle::newInteger(2));
        });
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(Walk(dict.get()), QpdfKeys(dict.get()));
        EXPECT_TRUE(Has(Walk(dict.get()), "Last"));
    }
}

TEST(CosKeyList, DirectEditsOfAHostCallOnAnotherThreadShowBeforeItEnds)
{
    // The walk lists the keys after the other thread's host call has begun and before its
    // edit, and looks again once the edit is made, while that call still runs.
    for (bool large : {false, true}) {
        SCOPED_TRACE(large ? "large" : "small");
        Doc d;
        ComPtr<IQZS_Object> dict = d.Dict(-1);
        QPDFObjectHandle h = qzs::Unwrap(dict.get());
        if (large) Pad(h, QPDFObjectHandle::newInteger(1));
        std::mutex m;
        std::condition_variable cv;
        int step = 0; // 1 call begun, 2 walked, 3 edited, 4 seen
        auto waitFor = [&](int s) {
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return step >= s; });
        };
        auto advance = [&](int s) {
            {
                std::lock_guard lock(m);
                step = s;
            }
            cv.notify_all();
        };
        std::thread editor([&] {
            qzhost::HostCall([&] {
                advance(1);
                waitFor(2);
                h.replaceKey("/Edited", QPDFObjectHandle::newInteger(1));
                advance(3);
                waitFor(4);
            });
        });
        waitFor(1);
        EXPECT_FALSE(Has(Walk(dict.get()), "Edited"));
        advance(2);
        waitFor(3);
        EXPECT_TRUE(Has(Walk(dict.get()), "Edited"));
        advance(4);
        editor.join();
        EXPECT_EQ(Walk(dict.get()), QpdfKeys(dict.get()));
    }
}

} // namespace
