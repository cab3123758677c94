// Shared pieces of the embedded-file tests: the document-structure fixture with the host's file
// system (the nested check writes its temporary files through it), and the files a test embeds,
// each made in a few lines: PDFs the nested run leaves alone (the tree's own output) or changes,
// an encrypted PDF and PDFs that embed PDFs.
#pragma once

#include <cstdlib>
#include <string>

#include <fstream>

#include "../DocStructFixture.h"
#include "color/ProfilesInfo.h"
#include "shell/ExportRun.h"
#include "standalone/app/FileSystem.h"
#include "trees/ConversionTrees.h"
#include "trees/RunAssembly.h"

namespace embtest
{

using dstest::Parse;

// A stream holding an embedded file: raw data, optional MIME subtype and parameters.
inline QPDFObjectHandle FileStream(QPDF& pdf, const std::string& data,
                                   const std::string& subtype = "", const std::string& params = "")
{
    QPDFObjectHandle s = QPDFObjectHandle::newStream(&pdf, data);
    s.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/EmbeddedFile"));
    if (!subtype.empty()) s.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName(subtype));
    if (!params.empty()) s.getDict().replaceKey("/Params", Parse(params));
    return s;
}

// A direct file specification over stream; f and uf empty: that key is left out.
inline QPDFObjectHandle FileSpec(QPDFObjectHandle stream, const std::string& f,
                                 const std::string& uf = "")
{
    QPDFObjectHandle fs = Parse("<< /Type /Filespec >>");
    if (!f.empty()) fs.replaceKey("/F", QPDFObjectHandle::newString(f));
    if (!uf.empty()) fs.replaceKey("/UF", QPDFObjectHandle::newUnicodeString(uf));
    QPDFObjectHandle ef = QPDFObjectHandle::newDictionary();
    ef.replaceKey("/F", stream);
    fs.replaceKey("/EF", ef);
    return fs;
}

// Files the catalog's EmbeddedFiles tree names (one leaf), in the builder's document.
inline void EmbedInTree(qztest::PdfBuilder& b, const std::vector<QPDFObjectHandle>& specs)
{
    QPDFObjectHandle names = QPDFObjectHandle::newArray();
    int n = 0;
    for (const QPDFObjectHandle& fs : specs) {
        names.appendItem(QPDFObjectHandle::newString("file" + std::to_string(n++)));
        names.appendItem(fs);
    }
    QPDFObjectHandle tree = b.Pdf().makeIndirectObject(QPDFObjectHandle::newDictionary());
    tree.replaceKey("/Names", names);
    QPDFObjectHandle holder = QPDFObjectHandle::newDictionary();
    holder.replaceKey("/EmbeddedFiles", tree);
    b.Root().replaceKey("/Names", holder);
}

// The bytes of a PDF the builder writes (one page), kept in memory.
inline std::string PdfBytes(qztest::PdfBuilder& b, const qztest::PdfBuilder::Write& options = {})
{
    qztest::TestDir dir;
    return qztest::ReadFileBytes(b.WriteTo(dir / "f.pdf", options));
}

// A one-page PDF that the PDF/A tree has still to convert.
inline std::string PlainPdf()
{
    qztest::PdfBuilder b;
    b.AddPage();
    return PdfBytes(b);
}

// A PDF without a file identifier (the trailer's /ID blanked out in place, so every offset
// stays right): the nested run gives it one, so its data is replaced.
inline std::string WithoutId(std::string bytes)
{
    const std::size_t trailer = bytes.rfind("trailer");
    const std::size_t id = bytes.find("/ID", trailer);
    if (id == std::string::npos) return bytes;
    const std::size_t end = bytes.find(']', id);
    for (std::size_t i = id; i <= end; ++i)
        bytes[i] = ' ';
    return bytes;
}

// An encrypted PDF: with an empty user password it opens but cannot be converted; with a user
// password nobody gives it does not open.
inline std::string EncryptedPdf(const std::string& userPassword = "")
{
    qztest::PdfBuilder b;
    b.AddPage();
    qztest::PdfBuilder::Write w;
    w.ownerPassword = "owner";
    w.userPassword = userPassword;
    return PdfBytes(b, w);
}

// A one-page PDF that embeds each of the given files (in its EmbeddedFiles tree).
inline std::string PdfEmbedding(const std::vector<std::string>& files)
{
    qztest::PdfBuilder b;
    b.AddPage();
    std::vector<QPDFObjectHandle> specs;
    int n = 0;
    for (const std::string& data : files) {
        const std::string name = "inner" + std::to_string(n++) + ".pdf";
        specs.push_back(FileSpec(FileStream(b.Pdf(), data, "/application#2Fpdf"), name, name));
    }
    EmbedInTree(b, specs);
    return PdfBytes(b);
}

// The decoded data of stream (qpdf's reading).
inline std::string Data(QPDFObjectHandle stream)
{
    std::shared_ptr<Buffer> b = stream.getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// The document-structure fixture with the host's file system, and TMPDIR pointed at a folder
// of the test so that the temporary files the check makes can be counted.
class EmbeddedTest : public dstest::DocStructTest
{
protected:
    void SetUp() override
    {
        dstest::DocStructTest::SetUp();
        context.afs = qzhost::CreateFileSystemLibrary();
        // The host's profile list, from which the output intent takes its profile.
        ComPtr<IQZK_ColorManagement> management;
        EXPECT_EQ(context.qzk->GetColorManagement(management.put()), S_OK);
        if (management) context.profiles.reset(new ProfilesInfo(management.get()));
        const char* old = std::getenv("TMPDIR");
        oldTmp_ = old ? old : "";
        hadTmp_ = old != nullptr;
        std::filesystem::create_directories(tmp.path());
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (hadTmp_)
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        dstest::DocStructTest::TearDown();
    }

    // The bytes of a PDF as the whole PDF/A tree converts it under the test's settings (a run's
    // own context, saved as the run saves): a file that conforms as far as the plug-in can
    // tell, which the nested run of the same settings leaves as it is.
    std::string Conforming(const std::string& bytes = PlainPdf())
    {
        const std::filesystem::path in = dir / ("to-conform-" + std::to_string(++made_) + ".pdf");
        const std::filesystem::path out = dir / ("conformed-" + std::to_string(made_) + ".pdf");
        std::ofstream(in, std::ios::binary) << bytes;
        ComPtr<IQZK_Document> d;
        Bstr path(std::string_view(in.string()));
        EXPECT_EQ(context.qzk->OpenDocumentFromFile(path.get(), nullptr, nullptr, 0, 0, d.put()),
                  S_OK);
        if (!d) return {};
        {
            ConversionReport runReport(dstest::App());
            StubPtr<CConfig> run = MakeNestedContext(context, &runReport);
            run->nestingDepth = 0; // a run of its own
            const ConverterTreeBuilder pdfa = [](CConfig& c, std::u16string*) {
                return std::unique_ptr<CBaseConverter>(BuildPdfaTree(&c));
            };
            const TreeConversion done =
                ConvertWithTree(*run, d.get(), pdfa, &CompleteFileIdentifier, nullptr);
            std::string said;
            for (const auto& [id, entries] : runReport.GetEntries()) {
                Bstr name;
                dstest::App()->IDToStr(id, name.put());
                said += " " + name.utf8();
            }
            EXPECT_TRUE(done.converted) << "the fixture converts; the run said:" << said;
        }
        Bstr target(std::string_view(out.string()));
        EXPECT_EQ(d->SaveToFile(target.get(), nullptr, 0), S_OK);
        d->Close(0);
        return qztest::ReadFileBytes(out);
    }

    // The file specifications of the opened document's EmbeddedFiles leaf, in order.
    QPDFObjectHandle Tree() { return Root().getKey("/Names").getKey("/EmbeddedFiles"); }
    QPDFObjectHandle Spec(int i) { return Tree().getKey("/Names").getArrayItem(2 * i + 1); }
    QPDFObjectHandle EmbeddedStream(int i) { return Spec(i).getKey("/EF").getKey("/F"); }

    // The builder of the next document; Fresh() starts a new one and a new report.
    qztest::PdfBuilder& B() { return *builder_; }
    void Fresh()
    {
        builder_ = std::make_unique<qztest::PdfBuilder>();
        report = std::make_unique<ConversionReport>(dstest::App());
        context.report = report.get();
    }

    qztest::TestDir tmp; // TMPDIR while the test runs

private:
    std::unique_ptr<qztest::PdfBuilder> builder_ = std::make_unique<qztest::PdfBuilder>();
    int made_ = 0;
    std::string oldTmp_;
    bool hadTmp_ = false;
};

} // namespace embtest
