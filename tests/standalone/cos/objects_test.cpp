// Atoms, object identity, typed values and the editing of dictionaries and arrays.
#include <cmath>
#include <set>
#include <thread>

#include "tests/standalone/cos/CosFixture.h"

using namespace costest;

// ----------------------------------------------------------------------------- atoms
TEST(CosAtoms, SameBytesSameAtomAndBack)
{
    ATOM32 a = qzs::Atom("Type"), b = qzs::Atom("Type"), c = qzs::Atom("Subtype");
    EXPECT_NE(a, 0u);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(qzs::AtomName(a), "Type");
    EXPECT_EQ(qzs::Atom(""), 0u);
    // The internal function throws for a number that is no atom, while AtomToStr below reports the
    // same mistake as E_INVALIDARG. Errors become result codes at the interface.
    EXPECT_THROW(qzs::AtomName(0), qzhost::HostError);
    EXPECT_THROW(qzs::AtomName(0x7FFFFFFF), qzhost::HostError);

    auto lib = qzs::StructureLibrary();
    ATOM32 viaLib = 0;
    ASSERT_EQ(lib->StrToAtom("application/octet-stream", &viaLib), S_OK);
    // The library object and the internal function must share one table, otherwise atoms from one
    // side would mean nothing to the other.
    EXPECT_EQ(viaLib, qzs::Atom("application/octet-stream"));
    BSTR text = nullptr;
    ASSERT_EQ(lib->AtomToStr(viaLib, &text), S_OK);
    EXPECT_EQ(Text(text), "application/octet-stream");
    EXPECT_EQ(lib->AtomToStr(0, &text), E_INVALIDARG);
    EXPECT_EQ(lib->StrToAtom("", &viaLib), E_INVALIDARG);
    // A null string is told apart from a string that is refused for its content: E_POINTER here,
    // E_INVALIDARG above.
    EXPECT_EQ(lib->StrToAtom(nullptr, &viaLib), E_POINTER);
}

TEST(CosAtoms, ConcurrentInterningAgrees)
{
    // Threads intern the same fresh names in different orders; all must see one atom per name.
    constexpr int kNames = 500, kThreads = 8;
    // All rows are sized before the threads start, and each thread writes only its own row, so the
    // results need no lock.
    std::vector<std::vector<ATOM32>> seen(kThreads, std::vector<ATOM32>(kNames));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < kNames; ++k) {
                // Odd threads count up from 0 and even threads down from 499. Threads going the
                // same way race to create the same name, and those going opposite ways meet names
                // the others have already added.
                int i = (t % 2) ? k : kNames - 1 - k;
                // Stored by the name's index and not by loop step, so that rows filled in
                // different orders can be compared directly.
                seen[t][i] = qzs::Atom("ConcurrentName" + std::to_string(i));
            }
        });
    for (auto& th : threads)
        th.join();
    std::set<ATOM32> distinct(seen[0].begin(), seen[0].end());
    // Fewer than 500 distinct values would mean that two names had been given the same atom.
    EXPECT_EQ(distinct.size(), std::size_t(kNames));
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(seen[t], seen[0]);
    for (int i = 0; i < kNames; ++i)
        EXPECT_EQ(qzs::AtomName(seen[0][i]), "ConcurrentName" + std::to_string(i));
}

// ----------------------------------------------------------------------------- identity
TEST(CosIdentity, SameObjectFetchedTwiceIsSameUnknown)
{
    Doc d;
    auto root = d.Root();
    ComPtr<IQZS_Object> again = d.Root();
    // Pointer equality is the point here: while root holds the wrapper, a second fetch must return
    // that wrapper and not an equal one.
    EXPECT_EQ(root.get(), again.get());

    // Indirect: the page tree through two paths (by key, by index).
    ComPtr<IQZS_Object> pages1, pages2;
    ASSERT_EQ(root->Get(A("Pages"), pages1.put()), S_OK);
    int n = 0;
    ASSERT_EQ(root->GetCount(&n), S_OK);
    // The index of Pages depends on which other keys the root has, so it is searched for and not
    // assumed.
    for (int i = 0; i < n; ++i) {
        ATOM32 k = 0;
        ASSERT_EQ(root->GetKeyAtom(i, 0, &k), S_OK);
        if (k == A("Pages")) {
            ASSERT_EQ(root->GetItem(i, pages2.put()), S_OK);
        }
    }
    ASSERT_TRUE(pages2);
    EXPECT_EQ(pages1.get(), pages2.get());
    // COM defines object identity by the IUnknown pointer, so it must agree as well, not just the
    // IQZS_Object pointers.
    ComPtr<IUnknown> u1 = pages1.As<IUnknown>(), u2 = pages2.As<IUnknown>();
    EXPECT_EQ(u1.get(), u2.get());

    // Direct: an array stored inside a dictionary, fetched twice.
    auto arr = d.Array();
    ASSERT_EQ(root->Set(A("Arr"), arr.get(), 0), S_OK);
    ComPtr<IQZS_Object> a1, a2;
    ASSERT_EQ(root->Get(A("Arr"), a1.put()), S_OK);
    ASSERT_EQ(root->Get(A("Arr"), a2.put()), S_OK);
    // Compared with arr and not just with each other: the wrapper that was put in is the one that
    // comes out, even for a direct value, which has no object number to be found by.
    EXPECT_EQ(a1.get(), arr.get());
    EXPECT_EQ(a2.get(), arr.get());
    // Starts as the opposite of the expected answer, so a call that left it unwritten would fail
    // the check.
    VARIANT_BOOL ind = VARIANT_TRUE;
    EXPECT_EQ(a1->IsIndirect(&ind), S_OK);
    EXPECT_EQ(ind, VARIANT_FALSE);

    // The enumeration gives the same wrapper as navigation.
    int cursor = 1;
    bool found = false;
    for (;;) {
        // Declared inside the loop so that each wrapper is released before the next step. pages1
        // is still held outside, which makes the pointer comparison meaningful.
        ComPtr<IQZS_Object> o;
        if (d.doc->GetNextObject(&cursor, o.put()) != S_OK) break;
        if (o.get() == pages1.get()) found = true;
    }
    EXPECT_TRUE(found);
}

TEST(CosIdentity, ReleasedWrapperIsRebuiltAndStillWorks)
{
    Doc d;
    int number = 0;
    {
        // The inner scope drops this reference to the wrapper at its end. What was written through
        // it must live in the document, not in the wrapper.
        ComPtr<IQZS_Object> pages;
        ASSERT_EQ(d.Root()->Get(A("Pages"), pages.put()), S_OK);
        ASSERT_EQ(pages->GetObjectNumber(&number), S_OK);
        ASSERT_EQ(pages->SetInteger(A("Marker"), 7), S_OK);
    }
    ComPtr<IQZS_Object> pages;
    ASSERT_EQ(d.Root()->Get(A("Pages"), pages.put()), S_OK);
    int again = 0, marker = 0;
    EXPECT_EQ(pages->GetObjectNumber(&again), S_OK);
    EXPECT_EQ(again, number);
    // The default of -1 differs from the stored 7, so a lost marker cannot pass for a found one.
    EXPECT_EQ(pages->GetIntegerOf(A("Marker"), -1, &marker), S_OK);
    EXPECT_EQ(marker, 7);
}

TEST(CosIdentity, ForeignObjectsAreRefused)
{
    Doc a, b;
    auto fromB = b.Dict(-1);
    // The interface call refuses with a result code, while the internal helpers below throw
    // HostError for the same kind of misuse.
    EXPECT_EQ(a.Root()->Set(A("X"), fromB.get(), 0), E_INVALIDARG);
    EXPECT_THROW(qzs::Unwrap(nullptr), qzhost::HostError);
    EXPECT_THROW(qzs::QpdfOf(nullptr), qzhost::HostError);
    // An object of b's QPDF cannot be wrapped in a's document: object numbers would clash.
    EXPECT_THROW(qzs::Wrap(a.doc.get(), qzs::Unwrap(fromB.get())), qzhost::HostError);
    EXPECT_EQ(qzs::QpdfOf(a.doc.get()).get(), a.pdf.get());
}

// ----------------------------------------------------------------------------- typed values
TEST(CosValues, TypedGettersTable)
{
    Doc d;
    auto dict = d.Dict();
    ASSERT_EQ(dict->SetInteger(A("I"), -42), S_OK);
    ASSERT_EQ(dict->SetReal(A("R"), 2.5, 0), S_OK);
    ASSERT_EQ(dict->SetBoolean(A("B"), VARIANT_TRUE), S_OK);
    ASSERT_EQ(dict->SetName(A("N"), A("DeviceRGB")), S_OK);
    ASSERT_EQ(dict->SetText(A("S"), u"Grüße ✓"), S_OK);
    ComPtr<IQZS_Object> big;
    // 2 to the power 40 needs more than 32 bits, so it is created as an object of its own and not
    // through SetInteger. Its type is still QZS_INTEGER, as the table below expects.
    ASSERT_EQ(d.lib->NewInteger(std::int64_t(1) << 40, d.doc.get(), big.put()), S_OK);
    ASSERT_EQ(dict->Set(A("Big"), big.get(), 0), S_OK);

    struct Case {
        const char* key;
        int type;
    } cases[] = {{"I", QZS_INTEGER}, {"R", QZS_REAL},   {"B", QZS_BOOLEAN},
                 {"N", QZS_NAME},    {"S", QZS_STRING}, {"Big", QZS_INTEGER}};
    for (auto& c : cases) {
        ComPtr<IQZS_Object> v;
        ASSERT_EQ(dict->Get(A(c.key), v.put()), S_OK) << c.key;
        int t = -1;
        EXPECT_EQ(v->GetType(&t), S_OK);
        EXPECT_EQ(t, c.type) << c.key;
    }

    ComPtr<IQZS_Object> v;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    double r = 0;
    ASSERT_EQ(dict->Get(A("I"), v.put()), S_OK);
    EXPECT_EQ(v->GetInteger(&i32), S_OK);
    EXPECT_EQ(i32, -42);
    // An integer can be read as a real, -42 giving -42.0, but the text getter below refuses it:
    // numbers convert among themselves and are not formatted as text.
    EXPECT_EQ(v->GetReal(&r), S_OK);
    EXPECT_EQ(r, -42.0);
    BSTR text = nullptr;
    EXPECT_EQ(v->GetText(&text), E_INVALIDARG);

    ASSERT_EQ(dict->Get(A("Big"), v.put()), S_OK);
    // The low 32 bits of this value are all zero, so cutting it down would quietly return 0.
    // Refusal is what lets a caller notice and use GetInteger64.
    EXPECT_EQ(v->GetInteger(&i32), E_INVALIDARG); // does not fit 32 bits
    EXPECT_EQ(v->GetInteger64(&i64), S_OK);
    EXPECT_EQ(i64, std::int64_t(1) << 40);

    ASSERT_EQ(dict->Get(A("R"), v.put()), S_OK);
    EXPECT_EQ(v->GetReal(&r), S_OK);
    EXPECT_EQ(r, 2.5);

    ASSERT_EQ(dict->Get(A("N"), v.put()), S_OK);
    ATOM32 atom = 0;
    EXPECT_EQ(v->GetAtom(-1, &atom), S_OK);
    EXPECT_EQ(atom, A("DeviceRGB"));
    ASSERT_EQ(v->GetNameText(&text), S_OK);
    EXPECT_EQ(Text(text), "DeviceRGB");
    int len = 0;
    BYTE buf[4];
    // A null buffer of size 0 asks for the length alone, so a caller can size its buffer first: 9
    // for DeviceRGB.
    EXPECT_EQ(v->GetNameBytes(nullptr, 0, &len), S_OK);
    EXPECT_EQ(len, 9);
    // A short buffer is filled as far as it goes and the call still succeeds. The length reported
    // stays the full 9, and a caller must compare it with the buffer size to notice the cut.
    EXPECT_EQ(v->GetNameBytes(buf, 4, &len), S_OK);
    EXPECT_EQ(len, 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "Devi");

    ASSERT_EQ(dict->Get(A("S"), v.put()), S_OK);
    ASSERT_EQ(v->GetText(&text), S_OK);
    EXPECT_EQ(Text(text), "Grüße ✓");
    // Not representable in PDFDocEncoding: stored as UTF-16BE with a byte order mark.
    EXPECT_EQ(v->GetBytes(nullptr, 0, &len), S_OK);
    std::string raw(std::size_t(len), '\0');
    EXPECT_EQ(v->GetBytes(reinterpret_cast<BYTE*>(raw.data()), len, &len), S_OK);
    // The check mark forces the Unicode form for the whole string, including the letters that
    // PDFDocEncoding does have.
    EXPECT_EQ(raw.substr(0, 2), std::string("\xFE\xFF"));

    // The "...Of" getters and their defaults.
    ATOM32 name = 0;
    EXPECT_EQ(dict->GetNameOf(A("N"), 0, 0, &name), S_OK);
    EXPECT_EQ(name, A("DeviceRGB"));
    EXPECT_EQ(dict->GetNameOf(A("I"), A("Dflt"), 0, &name), S_OK);
    EXPECT_EQ(name, A("Dflt"));
    int iv = 0;
    EXPECT_EQ(dict->GetIntegerOf(A("Missing"), 99, &iv), S_OK);
    EXPECT_EQ(iv, 99);
    VARIANT_BOOL bv = VARIANT_FALSE;
    EXPECT_EQ(dict->GetBooleanOf(A("B"), VARIANT_FALSE, &bv), S_OK);
    EXPECT_EQ(bv, VARIANT_TRUE);
    EXPECT_EQ(dict->GetTextOf(A("Missing"), u"fallback", &text), S_OK);
    EXPECT_EQ(Text(text), "fallback");
    // A missing key is S_FALSE with a null pointer, not an error. S_FALSE counts as success in
    // COM, so a caller has to test the pointer or compare with S_OK.
    EXPECT_EQ(dict->Get(A("Missing"), v.put()), S_FALSE);
    EXPECT_FALSE(v);
}

TEST(CosValues, RealsAreWrittenInPdfSyntax)
{
    // Numbers must reach the file as PDF numbers: no exponent, the asked decimals, no NaN.
    struct Case {
        double value;
        // The most decimals to keep; trailing zeros are dropped, so 612 at 15 stays 612 and 1e-7
        // at 5 becomes 0. A precision of 0 does not mean no decimals: -2.5 keeps its fraction.
        int precision;
        const char* written;
    } cases[] = {
        {0.1, 5, "0.1"},          {1e-7, 5, "0"},           {1e20, 0, "100000000000000000000"},
        {-2.5, 0, "-2.5"},        {1.0 / 3, 6, "0.333333"}, {612, 15, "612"},
        {0.123456789, 3, "0.123"}};
    Doc d;
    for (auto& c : cases) {
        auto arr = d.Array();
        ASSERT_EQ(arr->InsertReal(-1, c.value, c.precision), S_OK);
        // Written out through qpdf, so the comparison is with the text of the number as qpdf holds
        // it and not with a value read back as a double.
        EXPECT_EQ(qzs::Unwrap(arr.get()).unparse(), std::string("[ ") + c.written + " ]")
            << c.value << " precision " << c.precision;
    }
    auto dict = d.Dict();
    EXPECT_EQ(dict->SetReal(A("X"), std::nan(""), 0), E_INVALIDARG);
    EXPECT_EQ(dict->SetReal(A("X"), INFINITY, 0), E_INVALIDARG);
    auto arr = d.Array();
    // The valid number comes first on purpose: inserting one by one until the NaN was met would
    // leave 1.0 in the array, and the count below would be 1.
    double bad[] = {1.0, std::nan("")};
    EXPECT_EQ(arr->InsertReals(0, bad, 2, 0), E_INVALIDARG);
    int n = -1;
    EXPECT_EQ(arr->GetCount(&n), S_OK);
    EXPECT_EQ(n, 0); // nothing inserted when one value is refused
}

// ----------------------------------------------------------------------------- editing
TEST(CosEditing, ArrayInsertRemoveAndTypedItems)
{
    Doc d;
    auto arr = d.Array();
    double reals[] = {1.5, 2.5, 3.5};
    float floats[] = {0.25f, 0.75f};
    // Index -1 appends.
    ASSERT_EQ(arr->InsertInteger(-1, 10), S_OK);       // [10]
    ASSERT_EQ(arr->InsertReals(0, reals, 3, 0), S_OK); // [1.5 2.5 3.5 10]
    // Index 4 equals the count at this point, which is allowed and puts the two values after the
    // 10.
    ASSERT_EQ(arr->InsertFloats(4, floats, 2, 6), S_OK);
    ASSERT_EQ(arr->InsertName(-1, A("Gray")), S_OK);
    ASSERT_EQ(arr->InsertText(-1, u"a.sc"), S_OK); // glyph names are stored as names
    BYTE two[] = {0x00, 0x41};
    ASSERT_EQ(arr->InsertBytes(-1, two, 2), S_OK);
    EXPECT_EQ(qzs::Unwrap(arr.get()).unparse(), "[ 1.5 2.5 3.5 10 0.25 0.75 /Gray /a.sc <0041> ]");

    // Inserting past the end is refused, whereas the getters below treat an index past the end as
    // null or as their default.
    EXPECT_EQ(arr->InsertInteger(99, 1), E_INVALIDARG);
    int type = -1;
    EXPECT_EQ(arr->GetItemType(6, &type), S_OK);
    EXPECT_EQ(type, QZS_NAME);
    EXPECT_EQ(arr->GetItemType(50, &type), S_OK);
    EXPECT_EQ(type, QZS_NULL);
    double r = 0;
    EXPECT_EQ(arr->GetItemReal(3, -1, &r), S_OK);
    EXPECT_EQ(r, 10.0);
    EXPECT_EQ(arr->GetItemReal(6, -1, &r), S_OK); // a name: the default
    EXPECT_EQ(r, -1.0);
    EXPECT_EQ(arr->GetItemReal(40, -2, &r), S_OK);
    EXPECT_EQ(r, -2.0);
    int iv = 0;
    EXPECT_EQ(arr->GetItemInteger(3, 0, -1, &iv), S_OK);
    EXPECT_EQ(iv, 10);

    // The arguments are a start and a count: 2.5 and 3.5 go, which leaves 1.5 at index 0 and 10 at
    // index 1.
    ASSERT_EQ(arr->RemoveItems(1, 2), S_OK);
    ASSERT_EQ(arr->SetItemReal(0, 9.125, 5), S_OK);
    // Seven items are left, so nine from index 5 would run past the end. The call is refused as a
    // whole, and the next line shows that the last two items are still there.
    EXPECT_EQ(arr->RemoveItems(5, 9), E_INVALIDARG);
    EXPECT_EQ(qzs::Unwrap(arr.get()).unparse(), "[ 9.125 10 0.25 0.75 /Gray /a.sc <0041> ]");

    auto inner = d.Dict(-1);
    // SetItem overwrites the 10 at index 1, while InsertItem then shifts everything by one. The
    // dictionary now stands at 0 and 2, and removing it does not bring the 10 back.
    ASSERT_EQ(arr->SetItem(1, inner.get(), 0), S_OK);
    ASSERT_EQ(arr->InsertItem(0, inner.get(), -1), S_OK);
    EXPECT_EQ(arr->RemoveItem(inner.get()), S_OK); // both places
    EXPECT_EQ(arr->RemoveItem(inner.get()), S_FALSE);
    EXPECT_EQ(qzs::Unwrap(arr.get()).unparse(), "[ 9.125 0.25 0.75 /Gray /a.sc <0041> ]");
    // An array holding itself directly would have no end when it is written or compared.
    EXPECT_EQ(arr->InsertItem(0, arr.get(), 0), E_INVALIDARG); // not inside itself
    ASSERT_EQ(arr->RemoveAll(), S_OK);
    int n = -1;
    EXPECT_EQ(arr->GetCount(&n), S_OK);
    EXPECT_EQ(n, 0);
}

TEST(CosEditing, DictionaryKeysRemoveAndNames)
{
    Doc d;
    auto dict = d.Dict();
    auto val = d.Dict(-1);
    ASSERT_EQ(dict->SetByName("Im1", val.get(), -1), S_OK);
    ASSERT_EQ(dict->SetBooleanByName("QZSTUDIO_PDFA_TMP_CIDSET", VARIANT_TRUE), S_OK);
    ASSERT_EQ(dict->SetTextByName("UF", u"file.txt"), S_OK);
    // The same object is stored under two keys, so that RemoveItem below has more than one place
    // to clear.
    ASSERT_EQ(dict->Set(A("Other"), val.get(), 0), S_OK);

    ComPtr<IQZS_Object> got;
    ASSERT_EQ(dict->GetByName("Im1", got.put()), S_OK);
    EXPECT_EQ(got.get(), val.get());

    // Keys come in sorted order; key bytes report the full length with a short buffer.
    int n = 0;
    ASSERT_EQ(dict->GetCount(&n), S_OK);
    ASSERT_EQ(n, 4);
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) {
        ATOM32 k = 0;
        ASSERT_EQ(dict->GetKeyAtom(i, -1, &k), S_OK);
        keys.push_back(qzs::AtomName(k));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Im1", "Other", "QZSTUDIO_PDFA_TMP_CIDSET", "UF"}));
    BYTE small[5];
    int len = 0;
    ASSERT_EQ(dict->GetKeyBytes(2, small, 5, &len), S_OK);
    // The full key has 24 bytes though only 5 were copied, the same rule as for GetNameBytes.
    EXPECT_EQ(len, 24);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 5), "QZSTU");
    // Index 4 is out of range as well, with four keys present, but the null result pointer is
    // reported first.
    EXPECT_EQ(dict->GetKeyAtom(4, 0, nullptr), E_POINTER);
    ATOM32 k = 0;
    EXPECT_EQ(dict->GetKeyAtom(4, 0, &k), E_INVALIDARG);

    EXPECT_EQ(dict->RemoveByName("QZSTUDIO_PDFA_TMP_CIDSET"), S_OK);
    EXPECT_EQ(dict->RemoveByName("QZSTUDIO_PDFA_TMP_CIDSET"), S_FALSE);
    EXPECT_EQ(dict->RemoveItem(val.get()), S_OK); // removes Im1 and Other
    EXPECT_EQ(qzs::Unwrap(dict.get()).unparse(), "<< /UF (file.txt) >>");
    EXPECT_EQ(dict->Remove(A("UF")), S_OK);
    EXPECT_EQ(dict->Remove(A("UF")), S_FALSE);
    // Atom 0 names nothing, so it cannot be used as a key.
    EXPECT_EQ(dict->Set(0, val.get(), 0), E_INVALIDARG);
    EXPECT_EQ(dict->InsertInteger(0, 1), E_INVALIDARG); // not an array
}

TEST(CosEditing, SetStoresTheObjectSoLaterEditsShow)
{
    // Callers set a new array first and fill it afterwards.
    Doc d;
    auto dict = d.Dict();
    auto box = d.Array();
    // Set must store the array itself. Were a copy stored here, the four numbers added next would
    // go to box alone and the dictionary would show an empty array.
    ASSERT_EQ(dict->Set(A("BBox"), box.get(), 0), S_OK);
    double v[] = {0, 0, 100, 50};
    ASSERT_EQ(box->InsertReals(0, v, 4, 6), S_OK);
    EXPECT_EQ(qzs::Unwrap(dict.get()).unparse(), "<< /BBox [ 0 0 100 50 ] >>");
}

TEST(CosEditing, AssignCopiesDirectValues)
{
    Doc d;
    auto src = d.Dict();
    auto inner = d.Array();
    ASSERT_EQ(inner->InsertInteger(-1, 1), S_OK);
    ASSERT_EQ(src->Set(A("Arr"), inner.get(), 0), S_OK);
    auto shared = d.Dict(-1);
    ASSERT_EQ(src->Set(A("Ref"), shared.get(), 0), S_OK);

    auto copy = d.Dict();
    // A key the source lacks: Assign replaces the whole content and does not merge, so Old must be
    // gone at the end.
    ASSERT_EQ(copy->SetInteger(A("Old"), 1), S_OK);
    ASSERT_EQ(copy->Assign(src.get()), S_OK);
    int cmp = -1;
    EXPECT_EQ(copy->Compare(src.get(), &cmp), S_OK);
    EXPECT_EQ(cmp, 0);
    // The copy's direct array is its own; the indirect value is the same object.
    ASSERT_EQ(inner->InsertInteger(-1, 2), S_OK);
    EXPECT_EQ(copy->Compare(src.get(), &cmp), S_OK);
    // The source array is now [1 2] and the copy's is still [1]. Had they been shared, the two
    // dictionaries would still compare equal.
    EXPECT_NE(cmp, 0);
    ComPtr<IQZS_Object> ref;
    ASSERT_EQ(copy->Get(A("Ref"), ref.put()), S_OK);
    EXPECT_EQ(ref.get(), shared.get());
    ComPtr<IQZS_Object> old;
    EXPECT_EQ(copy->Get(A("Old"), old.put()), S_FALSE);

    // Arrays: a DeviceN-style copy then an edit of the copy leaves the source alone.
    auto space = d.Array();
    ASSERT_EQ(space->InsertName(-1, A("DeviceN")), S_OK);
    ASSERT_EQ(space->InsertName(-1, A("DeviceCMYK")), S_OK);
    auto spaceCopy = d.Array(-1);
    ASSERT_EQ(spaceCopy->Assign(space.get()), S_OK);
    // Takes DeviceCMYK out of the copy; the source must still list both names.
    ASSERT_EQ(spaceCopy->RemoveItems(1, 1), S_OK);
    EXPECT_EQ(qzs::Unwrap(space.get()).unparse(), "[ /DeviceN /DeviceCMYK ]");
    EXPECT_EQ(spaceCopy->Assign(src.get()), E_INVALIDARG); // dictionary into an array
}

TEST(CosEditing, CompareIsStructural)
{
    Doc d;
    auto a = d.Dict(-1), b = d.Dict(-1);
    auto ref = d.Dict(-1);
    // Both dictionaries get the same entries, including a reference to one shared object, so they
    // start out equal.
    for (auto* x : {a.get(), b.get()}) {
        ASSERT_EQ(x->SetName(A("Type"), A("Font")), S_OK);
        ASSERT_EQ(x->SetInteger(A("FirstChar"), 32), S_OK);
        ASSERT_EQ(x->Set(A("FontDescriptor"), ref.get(), 0), S_OK);
    }
    int cmp = -1;
    EXPECT_EQ(a->Compare(b.get(), &cmp), S_OK);
    EXPECT_EQ(cmp, 0);
    // An integer and an equal real are the same number.
    ASSERT_EQ(b->SetReal(A("FirstChar"), 32.0, 0), S_OK);
    EXPECT_EQ(a->Compare(b.get(), &cmp), S_OK);
    EXPECT_EQ(cmp, 0);
    // Two different indirect values are not equal even when they look alike.
    auto ref2 = d.Dict(-1);
    // Both targets are empty dictionaries. For indirect values it is the object that counts, not
    // its content, so this one change makes a and b differ.
    ASSERT_EQ(b->Set(A("FontDescriptor"), ref2.get(), 0), S_OK);
    EXPECT_EQ(a->Compare(b.get(), &cmp), S_OK);
    EXPECT_NE(cmp, 0);
}

TEST(CosEditing, LargeDictionaryIndexFollowsEdits)
{
    // Large dictionaries keep their key order between calls; edits must still show.
    Doc d;
    auto dict = d.Dict();
    for (int i = 0; i < 100; ++i) {
        char key[16];
        // Padding to three digits makes the sorted key order the same as the numeric order;
        // without it K10 would come before K2.
        std::snprintf(key, sizeof key, "K%03d", i);
        ASSERT_EQ(dict->SetInteger(A(key), i), S_OK);
    }
    ATOM32 k = 0;
    // This first lookup has to come before the edits, so that a remembered key order exists for
    // them to make out of date.
    ASSERT_EQ(dict->GetKeyAtom(0, 0, &k), S_OK);
    EXPECT_EQ(qzs::AtomName(k), "K000");
    ASSERT_EQ(dict->Remove(A("K000")), S_OK);
    // One key went and one came, so the count is 100 again. An order renewed only when the count
    // changes would still give K000 at index 0.
    ASSERT_EQ(dict->SetInteger(A("A"), -1), S_OK);
    int n = 0;
    ASSERT_EQ(dict->GetCount(&n), S_OK);
    EXPECT_EQ(n, 100);
    ASSERT_EQ(dict->GetKeyAtom(0, 0, &k), S_OK);
    EXPECT_EQ(qzs::AtomName(k), "A");
    ASSERT_EQ(dict->GetKeyAtom(1, 0, &k), S_OK);
    EXPECT_EQ(qzs::AtomName(k), "K001");
    ComPtr<IQZS_Object> v;
    // A takes index 0 and K001 to K099 take 1 to 99, so the last item holds 99.
    ASSERT_EQ(dict->GetItem(99, v.put()), S_OK);
    std::int32_t last = 0;
    ASSERT_EQ(v->GetInteger(&last), S_OK);
    EXPECT_EQ(last, 99);
}

TEST(CosIdentity, ConcurrentFetchesAgreeWhileHeldAndSurviveRelease)
{
    // While one reference is held every fetch gives that wrapper; fetches of an unheld value
    // race with its release and must neither revive a dying wrapper nor crash.
    Doc d;
    auto dict = d.Dict();
    auto held = d.Array();
    auto loose = d.Array();
    ASSERT_EQ(dict->Set(A("Held"), held.get(), 0), S_OK);
    ASSERT_EQ(dict->Set(A("Loose"), loose.get(), 0), S_OK);
    // Gives up the test's reference to the wrapper. The array itself stays in the dictionary, so
    // each fetch of Loose may have to build a wrapper anew.
    loose = nullptr;
    std::atomic<int> mismatches{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                // Both references end with each round, so b's wrapper is released and fetched
                // again across eight threads up to 160,000 times, while a's is kept alive by held.
                ComPtr<IQZS_Object> a, b;
                if (dict->Get(A("Held"), a.put()) != S_OK) ++failures;
                if (a.get() != held.get()) ++mismatches;
                if (dict->Get(A("Loose"), b.put()) != S_OK) ++failures;
                int type = 0;
                // The null test comes first so that a failed fetch is counted and not called
                // through. Using the object shows that the wrapper is alive and not merely a
                // non-null pointer.
                if (!b || b->GetType(&type) != S_OK || type != QZS_ARRAY) ++failures;
            }
        });
    for (auto& th : threads)
        th.join();
    // Checked after all threads are joined; the workers only count, so a broken run reports two
    // totals and not thousands of failures.
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(failures.load(), 0);
}
