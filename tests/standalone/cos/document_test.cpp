// The object-level document: root, trailer, Info, enumeration, file identifiers, save flags,
// the lock, external stream data, and a walk over every object of the shared corpus.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include <qpdf/QPDFExc.hh>

#include "tests/standalone/cos/CosFixture.h"
#include "tests/support/corpus.h"

using namespace costest;
namespace fs = std::filesystem;

// The order of calls carries the test: the lookup with 0 has to come before the creating call with
// -1, because afterwards the document has an Info dictionary and 0 finds it too.
TEST(CosDocument, InfoDictionaryIsMadeOnlyWhenAsked)
{
    Doc d;
    ComPtr<IQZS_Object> info;
    EXPECT_EQ(d.doc->GetInfoDict(0, info.put()), S_FALSE);
    EXPECT_FALSE(info);
    ASSERT_EQ(d.doc->GetInfoDict(-1, info.put()), S_OK);
    VARIANT_BOOL ind = VARIANT_FALSE;
    EXPECT_EQ(info->IsIndirect(&ind), S_OK);
    EXPECT_EQ(ind, VARIANT_TRUE);
    ASSERT_EQ(info->SetText(A("Title"), u"T"), S_OK);
    ComPtr<IQZS_Object> again;
    ASSERT_EQ(d.doc->GetInfoDict(0, again.put()), S_OK);
    // Comparing addresses checks identity, not just equal contents: asking twice for the same PDF
    // object has to give the same interface pointer.
    EXPECT_EQ(again.get(), info.get());
    ComPtr<IQZS_Object> trailer, linked;
    ASSERT_EQ(d.doc->GetTrailer(trailer.put()), S_OK);
    ASSERT_EQ(trailer->Get(A("Info"), linked.put()), S_OK);
    EXPECT_EQ(linked.get(), info.get());
}

TEST(CosDocument, FileIdentifierKeepFirstOrMakeNew)
{
    Doc d;
    ComPtr<IQZS_Object> first, second;
    EXPECT_EQ(d.doc->GetFileId(first.put(), second.put()), S_FALSE); // a new file has none

    ASSERT_EQ(d.doc->GenerateFileId(0), S_OK);
    ASSERT_EQ(d.doc->GetFileId(first.put(), second.put()), S_OK);
    // Reads a string object in two calls: a null buffer of size 0 asks only for the length, then a
    // buffer of that length is filled. The captureless lambda serves both halves of the
    // identifier.
    auto bytes = [](IQZS_Object* s) {
        int n = 0;
        EXPECT_EQ(s->GetBytes(nullptr, 0, &n), S_OK);
        std::string b(std::size_t(n), '\0');
        EXPECT_EQ(s->GetBytes(reinterpret_cast<BYTE*>(b.data()), n, &n), S_OK);
        return b;
    };
    std::string a1 = bytes(first.get()), a2 = bytes(second.get());
    EXPECT_EQ(a1.size(), 16u);
    EXPECT_EQ(a1, a2); // a brand new identifier: both equal

    // With -1 the first half stays as the file's lasting identity and only the second half
    // changes, so a1 remains the reference value for the checks below.
    ASSERT_EQ(d.doc->GenerateFileId(-1), S_OK);
    ASSERT_EQ(d.doc->GetFileId(first.put(), second.put()), S_OK);
    EXPECT_EQ(bytes(first.get()), a1);  // kept
    EXPECT_NE(bytes(second.get()), a1); // new

    // After the trailer's /ID is removed, −1 still gives a complete identifier.
    ComPtr<IQZS_Object> trailer;
    ASSERT_EQ(d.doc->GetTrailer(trailer.put()), S_OK);
    // With the trailer entry gone there is no first half left to keep, so the same -1 now has to
    // produce a new one; a result equal to a1 would mean that a stale copy had survived.
    ASSERT_EQ(trailer->Remove(A("ID")), S_OK);
    ASSERT_EQ(d.doc->GenerateFileId(-1), S_OK);
    ASSERT_EQ(d.doc->GetFileId(first.put(), second.put()), S_OK);
    EXPECT_EQ(bytes(first.get()).size(), 16u);
    EXPECT_NE(bytes(first.get()), a1);
}

// Walks the same four objects from both permitted start values, then checks that a walk already
// under way picks up an object created behind its back.
TEST(CosDocument, EnumerationVisitsEveryIndirectObjectOnceFromZeroOrOne)
{
    Doc d;
    auto extra = d.Dict(-1);
    auto stream = d.Stream();
    for (int start : {0, 1}) {
        // The cursor is passed by address and moved on by each call, so the loop itself never
        // increments it; S_FALSE marks the end.
        int cursor = start;
        std::vector<int> numbers;
        for (;;) {
            // Declared inside the loop so that each round starts out null; the check after S_FALSE
            // then shows that the end of the walk hands out no object.
            ComPtr<IQZS_Object> o;
            HRESULT hr = d.doc->GetNextObject(&cursor, o.put());
            if (hr == S_FALSE) {
                EXPECT_FALSE(o);
                break;
            }
            ASSERT_EQ(hr, S_OK);
            int n = 0;
            ASSERT_EQ(o->GetObjectNumber(&n), S_OK);
            numbers.push_back(n);
        }
        // The catalog, the page tree, and the two new objects, in ascending order.
        EXPECT_EQ(numbers.size(), 4u) << "start " << start;
        // Sorting alone would accept equal neighbours, so a repeated visit has to show up in the
        // count of four above.
        EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    }
    // Objects made during a walk are found by it.
    int cursor = 1;
    ComPtr<IQZS_Object> o;
    ASSERT_EQ(d.doc->GetNextObject(&cursor, o.put()), S_OK);
    // Created after the first step, this dictionary takes the next free number, 5 after the
    // existing 1 to 4, which still lies ahead of the cursor.
    auto late = d.Dict(-1);
    int lateNumber = 0;
    ASSERT_EQ(late->GetObjectNumber(&lateNumber), S_OK);
    bool seen = false;
    while (d.doc->GetNextObject(&cursor, o.put()) == S_OK)
        seen = seen || o.get() == late.get();
    EXPECT_TRUE(seen);
}

TEST(CosDocument, SaveFlagsDescribeTheFile)
{
    Doc fresh;
    int flags = -1;
    ASSERT_EQ(fresh.doc->GetSaveFlags(&flags), S_OK);
    // Just the bits in 0x13 have to be clear; other bits may be set without failing the test.
    EXPECT_EQ(flags & 0x13, 0);

    // Written with object streams: a full rewrite is due.
    Doc withStreams(fresh.Save(true));
    ASSERT_EQ(withStreams.doc->GetSaveFlags(&flags), S_OK);
    EXPECT_NE(flags & QZS_SAVE_COMPRESSED_XREF, 0);
    // Its object and cross-reference streams are file structure, not document objects.
    int cursor = 0, count = 0;
    // The count goes up only after a round whose call returned S_OK, so the final S_FALSE is not
    // counted.
    for (ComPtr<IQZS_Object> o; withStreams.doc->GetNextObject(&cursor, o.put()) == S_OK; ++count) {
        ATOM32 type = 0;
        int t = 0;
        ASSERT_EQ(o->GetType(&t), S_OK);
        // Numbers, strings and the like have no /Type to ask for; for them type stays 0, which
        // matches neither name below.
        if (t == QZS_STREAM || t == QZS_DICTIONARY) {
            ASSERT_EQ(o->GetNameOf(A("Type"), 0, 0, &type), S_OK);
        }
        EXPECT_NE(type, A("ObjStm"));
        EXPECT_NE(type, A("XRef"));
    }
    EXPECT_EQ(count, 2); // the catalog and the page tree

    // A file with an incremental update.
    std::string base = fresh.Save();
    // The last startxref is the one in force. Adding 10 skips its nine letters and the line break,
    // and stoul stops at the line break after the digits.
    std::size_t xref = base.rfind("startxref");
    std::size_t prev = std::stoul(base.substr(xref + 10));
    std::string update = "3 0 obj\n<< /Marker 1 >>\nendobj\n";
    std::size_t objAt = base.size();
    std::string appended = base + update;
    std::size_t xrefAt = appended.size();
    char entry[32];
    // A classic cross-reference entry is exactly 20 bytes: ten offset digits, a space, five
    // generation digits, a space, n, a space and a line break. An object at offset 450 gives
    // "0000000450 00000 n".
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", objAt);
    // "3 1" announces one entry starting at object 3, /Size is the highest object number plus one,
    // and /Prev leads back to the base file's table, where objects 1 and 2 are still found.
    appended += "xref\n3 1\n" + std::string(entry) + "trailer\n<< /Size 4 /Root 1 0 R /Prev " +
                std::to_string(prev) + " >>\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
    Doc updated(appended);
    ASSERT_EQ(updated.doc->GetSaveFlags(&flags), S_OK);
    EXPECT_NE(flags & QZS_SAVE_INCREMENTAL, 0);

    // A damaged file that qpdf repairs on opening.
    std::string damaged = base;
    // The replacement is also nine characters long, so no offset shifts; only the keyword is lost,
    // and qpdf has to rebuild the table by scanning the file.
    damaged.replace(damaged.rfind("startxref"), 9, "startxXXX");
    Doc repaired(damaged);
    ASSERT_EQ(repaired.doc->GetSaveFlags(&flags), S_OK);
    EXPECT_NE(flags & QZS_SAVE_REPAIRED, 0);
}

TEST(CosDocument, LockIsExclusiveAcrossThreadsAndRecursiveWithin)
{
    Doc d;
    ASSERT_EQ(d.doc->Lock(-1), S_OK);
    ASSERT_EQ(d.doc->Lock(-1), S_OK); // same thread again
    // Progress of the second thread: 0 before its probes are done, 1 just before it blocks, 2 once
    // it owns the lock.
    std::atomic<int> state{0};
    std::thread other([&] {
        EXPECT_EQ(d.doc->Lock(0), S_FALSE);       // held elsewhere
        EXPECT_EQ(d.doc->Unlock(), E_UNEXPECTED); // not ours
        state = 1;
        EXPECT_EQ(d.doc->Lock(-1), S_OK); // waits for the owner
        state = 2;
        EXPECT_EQ(d.doc->Unlock(), S_OK);
    });
    while (state.load() == 0)
        std::this_thread::yield();
    // The pause gives the other thread time to enter the blocking call; a lock granted too early
    // would raise the state to 2 and fail the next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(state.load(), 1);
    ASSERT_EQ(d.doc->Unlock(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(state.load(), 1); // still held once
    ASSERT_EQ(d.doc->Unlock(), S_OK);
    // Joining has to wait until both locks are released, since the other thread cannot finish
    // while it is blocked in Lock.
    other.join();
    EXPECT_EQ(state.load(), 2);
}

TEST(CosDocument, ExternalDataOnlyFromBelowTheDocumentsFolder)
{
    fs::path dir = fs::temp_directory_path() / ("qzs-ext-" + std::to_string(::getpid()));
    fs::create_directories(dir / "sub");
    auto write = [](const fs::path& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    };
    write(dir / "sub" / "data.bin", "external bytes");
    // This file really exists, so the refusals of the climbing paths below cannot be explained by
    // a missing target.
    write(dir.parent_path() / ("qzs-outside-" + std::to_string(::getpid())), "secret");

    Doc maker;
    std::string file = maker.Save();
    write(dir / "doc.pdf", file);
    // Opened by path rather than through the fixture's memory copy, so that the document has a
    // folder for relative names to start from.
    auto pdf = std::make_shared<QPDF>();
    pdf->processFile((dir / "doc.pdf").c_str());
    auto doc = qzs::MakeDocument(pdf);

    // Builds an empty stream whose /F names the external file, wrapped for the same document.
    auto external = [&](const std::string& spec) {
        QPDFObjectHandle s = pdf->newStream(std::string());
        s.getDict().replaceKey("/F", QPDFObjectHandle::newString(spec));
        return qzs::Wrap(doc.get(), s);
    };
    auto ok = external("sub/data.bin");
    ASSERT_EQ(ok->EmbedExternalData(-1), S_OK);
    auto block = NewBlock();
    ASSERT_EQ(ok->ReadData(block.get(), QZS_DECODE_ALL, 0), S_OK);
    EXPECT_EQ(BlockText(block.get()), "external bytes");
    EXPECT_FALSE(qzs::Unwrap(ok.get()).getDict().hasKey("/F"));

    const std::string outside = "qzs-outside-" + std::to_string(::getpid());
    // These cover a direct climb, an absolute path, a climb hidden behind a valid subfolder, a URL
    // and a drive-letter path.
    for (const std::string& bad :
         std::vector<std::string>{"../" + outside, "/etc/passwd", "sub/../../" + outside,
                                  "http://example.com/x", "C:\\x"}) {
        auto s = external(bad);
        EXPECT_EQ(s->EmbedExternalData(-1), E_ACCESSDENIED) << bad;
        EXPECT_TRUE(qzs::Unwrap(s.get()).getDict().hasKey("/F")) << bad; // left as it was
    }
    // The name lies within the permitted folder but has no file; any failure code will do here.
    auto missing = external("sub/none.bin");
    EXPECT_TRUE(FAILED(missing->EmbedExternalData(-1)));
    fs::remove_all(dir);
    fs::remove(dir.parent_path() / ("qzs-outside-" + std::to_string(::getpid())));
}

TEST(CosDocument, CorpusWalkEnumeratesAndReadsEveryStream)
{
    QZ_REQUIRE_CORPUS();
    int opened = 0, streams = 0, decoded = 0;
    for (const auto& path : qztest::CorpusFiles()) {
        if (path.extension() != ".pdf") continue;
        SCOPED_TRACE(path.filename().string());
        auto before = fs::last_write_time(path);
        auto pdf = std::make_shared<QPDF>();
        pdf->setSuppressWarnings(true);
        try {
            // Only a password error is accepted as a reason to skip a file; any other qpdf
            // exception fails the test.
            pdf->processFile(path.c_str());
        } catch (const QPDFExc& e) {
            // The password-protected file needs a password nobody has.
            EXPECT_EQ(e.getErrorCode(), qpdf_e_password) << e.what();
            continue;
        }
        ++opened;
        auto doc = qzs::MakeDocument(pdf);
        ComPtr<IQZS_Object> root;
        ASSERT_EQ(doc->GetRoot(root.put()), S_OK);
        int cursor = 1, objects = 0;
        for (;;) {
            ComPtr<IQZS_Object> o;
            HRESULT hr = doc->GetNextObject(&cursor, o.put());
            if (hr == S_FALSE) break;
            ASSERT_EQ(hr, S_OK);
            ++objects;
            int type = -1;
            ASSERT_EQ(o->GetType(&type), S_OK);
            if (type == QZS_DICTIONARY || type == QZS_STREAM || type == QZS_ARRAY) {
                int n = 0;
                ASSERT_EQ(o->GetCount(&n), S_OK);
                for (int i = 0; i < n; ++i) {
                    ComPtr<IQZS_Object> v;
                    HRESULT g = o->GetItem(i, v.put());
                    EXPECT_TRUE(g == S_OK || g == S_FALSE);
                    // Array items have no keys, so atoms are read only for dictionaries and
                    // streams.
                    if (type != QZS_ARRAY) {
                        ATOM32 k = 0;
                        EXPECT_EQ(o->GetKeyAtom(i, 0, &k), S_OK);
                        EXPECT_NE(k, 0u);
                    }
                }
            }
            if (type != QZS_STREAM) continue;
            ++streams;
            // Building the decoder chain has to succeed for every stream, even where the read
            // below then reports that decoding fails.
            ComPtr<IQZS_StreamDecoder> chain;
            ASSERT_EQ(o->GetDecoder(0, QZS_DECODE_ALL, chain.put()), S_OK);
            auto block = NewBlock();
            HRESULT r = o->ReadData(block.get(), QZS_DECODE_ALL, -1);
            // Decoding may fail, but only with one of these three codes; anything else is an
            // error.
            if (r == S_OK)
                ++decoded;
            else
                EXPECT_TRUE(r == E_NOTIMPL || r == E_FAIL || r == E_BAD_PDF)
                    << std::hex << r << " " << qzhost::LastErrorMessage();
            // The undecoded bytes have to be readable whatever the decoding gave.
            auto raw = NewBlock();
            EXPECT_EQ(o->ReadData(raw.get(), QZS_DECODE_RAW, 0), S_OK)
                << qzhost::LastErrorMessage();
        }
        EXPECT_GT(objects, 0);
        EXPECT_EQ(fs::last_write_time(path), before); // never modified
    }
    EXPECT_GT(opened, 20);
    // Integer division rounds down: of 101 streams, at least 51 must decode.
    EXPECT_GT(decoded, streams / 2);
    std::printf("corpus walk: %d files, %d streams, %d decoded\n", opened, streams, decoded);
}
