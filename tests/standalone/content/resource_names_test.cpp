// The resource names a written content uses for objects its edits gave it: a name the category
// holds the object under, else the first free name of the prefix, the same through one content's
// writing and across contents that share their resources.
#include <random>
#include <set>

#include "tests/standalone/content/ContentTestSupport.h"

using namespace qzktest;
using qzk::ContentObject;

namespace
{

QPDFObjectHandle Image(QPDF& pdf)
{
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, std::string(1, '\x80'));
    s.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    s.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
    s.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(1));
    s.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(1));
    s.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
    s.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
    return s;
}

// The names the images of a content are drawn with, in order.
std::vector<std::string> DrawnNames(const std::string& data)
{
    std::vector<std::string> names;
    for (const std::string& op : Operators(data))
        if (op.size() > 3 && op.compare(op.size() - 3, 3, " Do") == 0)
            names.push_back(op.substr(1, op.size() - 4));
    return names;
}

// The name NameFor chose before it kept an index: every key in key order, then prefix1,
// prefix2... probed one by one.
std::string ReferenceNameFor(QPDFObjectHandle res, const char* category, QPDFObjectHandle object,
                             const char* prefix)
{
    auto same = [](QPDFObjectHandle p, QPDFObjectHandle q) {
        if (qzk::Null(p) || qzk::Null(q)) return qzk::Null(p) == qzk::Null(q);
        if (p.isIndirect() && q.isIndirect()) return p.getObjGen() == q.getObjGen();
        return p.isSameObjectAs(q);
    };
    QPDFObjectHandle dict = res.getKey(category);
    if (!dict.isDictionary()) {
        dict = QPDFObjectHandle::newDictionary();
        res.replaceKey(category, dict);
    }
    for (const auto& k : dict.getKeys())
        if (same(dict.getKey(k), object)) return k.substr(1);
    for (int i = 1;; ++i) {
        std::string name = std::string(prefix) + std::to_string(i);
        if (!dict.hasKey("/" + name)) {
            dict.replaceKey("/" + name, object);
            return name;
        }
    }
}

} // namespace

// Each case: the page draws the image /Im1 once per element, and the elements are given other
// images (by their index in `images`; -1 keeps the stored one).
TEST(ContentResourceNames, WrittenElementsGetTheNameTheCategoryHoldsOrTheFirstFreeOne)
{
    struct Case {
        const char* what;
        std::vector<int> imageOf;           // per element
        std::vector<std::string> expected;  // the names drawn
        std::vector<std::string> addedKeys; // keys added to /XObject
    };
    // /XObject: /Im1 image 0, /B and /A image 1 (A first in key order), /QzIm1 and /QzIm2 images
    // 2 and 3; images 4 and 5 are in no resource.
    const Case cases[] = {
        {"held under its own name", {-1}, {"Im1"}, {}},
        {"held under another name", {2}, {"QzIm1"}, {}},
        {"held twice: the first key in key order", {1}, {"A"}, {}},
        {"new: prefix1 and prefix2 are taken by others", {4}, {"QzIm3"}, {"/QzIm3"}},
        {"the same new object twice", {4, -1, 4}, {"QzIm3", "Im1", "QzIm3"}, {"/QzIm3"}},
        {"two new objects", {5, 4, 5}, {"QzIm3", "QzIm4", "QzIm3"}, {"/QzIm3", "/QzIm4"}},
        {"new and held mixed",
         {4, 3, 0, 5},
         {"QzIm3", "QzIm2", "Im1", "QzIm4"},
         {"/QzIm3", "/QzIm4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string content;
        for (std::size_t i = 0; i < c.imageOf.size(); ++i)
            content += "q 10 0 0 10 " + std::to_string(10 * i) + " 0 cm /Im1 Do Q\n";
        OpenDoc d = Wrap(OnePage(content));
        QPDF& pdf = *d.pdf;
        std::vector<QPDFObjectHandle> images;
        for (int i = 0; i < 6; ++i)
            images.push_back(Image(pdf));
        QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages()[0].getObjectHandle();
        QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
        xobjects.replaceKey("/Im1", images[0]);
        xobjects.replaceKey("/B", images[1]);
        xobjects.replaceKey("/A", images[1]);
        xobjects.replaceKey("/QzIm1", images[2]);
        xobjects.replaceKey("/QzIm2", images[3]);
        page.getKey("/Resources").replaceKey("/XObject", xobjects);
        const std::set<std::string> before = xobjects.getKeys();

        ComPtr<ContentObject> co = PageContent(d, page);
        ASSERT_EQ(co->Items().size(), c.imageOf.size());
        for (std::size_t i = 0; i < c.imageOf.size(); ++i)
            if (c.imageOf[i] >= 0) {
                LONG id = d.content->IdOf(qzk::ResKind::Image, images[c.imageOf[i]]);
                ASSERT_EQ(co->Items()[i]->SetImageId(id), S_OK);
            }
        EXPECT_EQ(DrawnNames(co->Serialize()), c.expected);
        std::vector<std::string> added;
        for (const auto& k : xobjects.getKeys())
            if (!before.count(k)) added.push_back(k);
        EXPECT_EQ(added, c.addedKeys);
        std::vector<std::string> recorded;
        for (const auto& a : co->AddedResources())
            recorded.push_back("/" + a.name);
        EXPECT_EQ(recorded, c.addedKeys);
        // Each new key holds the object drawn with it.
        for (std::size_t i = 0; i < c.imageOf.size(); ++i) {
            if (c.imageOf[i] < 0) continue;
            EXPECT_EQ(xobjects.getKey("/" + c.expected[i]).getObjGen(),
                      images[c.imageOf[i]].getObjGen());
        }
        // Writing the content again names the same objects the same way.
        EXPECT_EQ(DrawnNames(co->Serialize()), c.expected);
    }
}

TEST(ContentResourceNames, ContentsSharingTheirResourcesFindWhatTheOtherAdded)
{
    OpenDoc d = Wrap(OnePage("/Im1 Do\n"));
    QPDF& pdf = *d.pdf;
    QPDFObjectHandle stored = Image(pdf), a = Image(pdf), b = Image(pdf);
    QPDFObjectHandle resources = QPDFObjectHandle::parse("<< >>");
    QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im1", stored);
    resources.replaceKey("/XObject", xobjects);
    resources = pdf.makeIndirectObject(resources);
    auto open = [&](const std::string& data) {
        ComPtr<ContentObject> c(new ContentObject(d.content, resources, qzk::kOwnerForm));
        c->ParseData(data);
        return c;
    };
    auto give = [&](ContentObject& c, std::size_t i, QPDFObjectHandle image) {
        ASSERT_EQ(c.Items()[i]->SetImageId(d.content->IdOf(qzk::ResKind::Image, image)), S_OK);
    };
    ComPtr<ContentObject> first = open("/Im1 Do /Im1 Do");
    ComPtr<ContentObject> second = open("/Im1 Do /Im1 Do /Im1 Do");
    give(*first, 0, a);
    give(*second, 0, b);
    give(*second, 1, a);
    // Both are read before either is written; the first adds a, the second finds it and adds b.
    EXPECT_EQ(DrawnNames(first->Serialize()), (std::vector<std::string>{"QzIm1", "Im1"}));
    EXPECT_EQ(DrawnNames(second->Serialize()), (std::vector<std::string>{"QzIm2", "QzIm1", "Im1"}));
    EXPECT_EQ(xobjects.getKeys(), (std::set<std::string>{"/Im1", "/QzIm1", "/QzIm2"}));
    EXPECT_EQ(xobjects.getKey("/QzIm2").getObjGen(), b.getObjGen());
    ASSERT_EQ(second->AddedResources().size(), 1u);
    EXPECT_EQ(second->AddedResources()[0].name, "QzIm2");
    // A key given to another object between two writes is taken in the next one.
    xobjects.replaceKey("/QzIm3", stored);
    QPDFObjectHandle c = Image(pdf);
    ComPtr<ContentObject> third = open("/Im1 Do /Im1 Do");
    give(*third, 0, c);
    give(*third, 1, b);
    EXPECT_EQ(DrawnNames(third->Serialize()), (std::vector<std::string>{"QzIm4", "QzIm2"}));
}

// Every kind of value NameFor may meet, in one index over many calls, against the names the
// one-call-at-a-time search chooses: indirect and direct values, one object under several keys,
// keys that hold a null, nulls asked for, categories that share one dictionary, a category that
// is no dictionary yet, and prefixes that overlap.
TEST(ContentResourceNames, AnIndexOverManyCallsChoosesWhatEachCallAloneWould)
{
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&](std::size_t n) { return std::size_t(random() % n); };
        OpenDoc d = Wrap(OnePage(""));
        QPDF& pdf = *d.pdf;
        std::vector<QPDFObjectHandle> objects;
        for (int i = 0; i < 6; ++i)
            objects.push_back(pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /N 1 >>")));
        auto build = [&] {
            QPDFObjectHandle res = QPDFObjectHandle::newDictionary();
            QPDFObjectHandle shared = QPDFObjectHandle::newDictionary();
            QPDFObjectHandle own = QPDFObjectHandle::newDictionary();
            own.replaceKey("/F1", objects[0]);
            own.replaceKey("/QzF2", objects[1]);
            own.replaceKey("/QzF3", objects[0]);
            own.replaceKey("/QzF4", QPDFObjectHandle::newNull());
            own.replaceKey("/D", QPDFObjectHandle::parse("<< /Direct true >>"));
            shared.replaceKey("/QzP1", objects[2]);
            res.replaceKey("/Font", own);
            res.replaceKey("/Pattern", shared);
            res.replaceKey("/Shading", shared);
            return res;
        };
        QPDFObjectHandle mine = build(), theirs = build();
        // Direct values are found by identity: each side asks for its own.
        auto direct = [](QPDFObjectHandle res) { return res.getKey("/Font").getKey("/D"); };
        ComPtr<ContentObject> c(new ContentObject(d.content, mine, qzk::kOwnerForm));
        ContentObject::ResourceNames index;
        const char* categories[] = {"/Font", "/Pattern", "/Shading", "/XObject"};
        const char* prefixes[] = {"QzF", "QzP", "Qz"};
        for (int call = 0; call < 60; ++call) {
            const char* category = categories[pick(4)];
            const char* prefix = prefixes[pick(3)];
            const std::size_t which = pick(objects.size() + 3);
            QPDFObjectHandle ours, reference;
            if (which < objects.size())
                ours = reference = objects[which];
            else if (which == objects.size())
                ours = reference = QPDFObjectHandle::newNull();
            else if (which == objects.size() + 1)
                ours = direct(mine), reference = direct(theirs);
            else
                ours = reference = objects.emplace_back(
                    pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /New true >>")));
            SCOPED_TRACE("call " + std::to_string(call) + " " + category + " " + prefix);
            ASSERT_EQ(c->NameFor(category, ours, prefix, index),
                      ReferenceNameFor(theirs, category, reference, prefix));
        }
        EXPECT_EQ(mine.unparse(), theirs.unparse());
    }
}
