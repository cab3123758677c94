// External streams and file specifications: a stream's external file is embedded when it is a
// sibling of the document (found beside the document a working copy was made from, not beside
// the copy), and refused with "pdfa.msg.err.used_ext_stream" when its name leaves the folder;
// PDF/X refuses documents whose file specifications name files.
#include "EmbeddedFixture.h"

#include <fstream>

#include "docstruct/CEmbedExternalStream.h"
#include "docstruct/CFileSpecification.h"

using embtest::Data;
using embtest::Parse;

namespace
{

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class ExternalStreams : public embtest::EmbeddedTest
{
protected:
    // A document whose catalog's /Probe is a stream without data naming its file by f (a PDF
    // object in syntax: a string or a file specification).
    fs::path WriteDocument(const fs::path& path, const std::string& f)
    {
        QPDFObjectHandle s = QPDFObjectHandle::newStream(&B().Pdf(), std::string());
        s.getDict().replaceKey("/F", Parse(f));
        B().Root().replaceKey("/Probe", s);
        B().AddPage();
        fs::create_directories(path.parent_path());
        qztest::PdfBuilder::Write w;
        w.streamsAsGiven = true;
        return B().WriteTo(path, w);
    }
    QPDFObjectHandle Probe() { return Root().getKey("/Probe"); }
    bool Embed()
    {
        CEmbedExternalStream conv(&context, 103);
        return Run(conv);
    }
};

TEST_F(ExternalStreams, SiblingFileIsEmbedded)
{
    const struct {
        const char* f;
        const char* file;
    } cases[] = {
        {"(data.bin)", "data.bin"},
        {"(sub/data.bin)", "sub/data.bin"},
        {"<< /Type /Filespec /F (data.bin) /UF (data.bin) >>", "data.bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.f);
        Fresh();
        WriteFile(dir / "doc" / c.file, "external bytes");
        Open(WriteDocument(dir / "doc" / "in.pdf", c.f));
        EXPECT_TRUE(Embed());
        EXPECT_EQ(Data(Probe()), "external bytes");
        EXPECT_FALSE(Probe().getDict().hasKey("/F"));
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.embed_ext_stream")), 1);
        EXPECT_EQ(Findings(), 1);
    }
}

TEST_F(ExternalStreams, NamesOutsideTheFolderAreRefused)
{
    // The files exist: the refusal is about the name, not a missing file.
    WriteFile(dir / "secret.txt", "secret");
    WriteFile(dir / "doc" / "data.bin", "external bytes");
    const char* refused[] = {
        "(../secret.txt)",
        "(sub/../../secret.txt)",
        "(./data.bin)",
        "(/etc/passwd)",
        "(C:secret.txt)",
        "(..\\\\secret.txt)",
        "()",
        "<< /Type /Filespec /F (data.bin) /UF (../secret.txt) >>", // every name must pass
        "<< /Type /Filespec /FS /URL /F (http://example.com/data.bin) >>",
        "<< /Type /Filespec /FS /URL /F (data.bin) >>",
        "<< /Type /Filespec >>",
        "/data.bin",
    };
    for (const char* f : refused) {
        SCOPED_TRACE(f);
        Fresh();
        Open(WriteDocument(dir / "doc" / "in.pdf", f));
        EXPECT_FALSE(Embed());
        EXPECT_EQ(Count(StringId("pdfa.msg.err.used_ext_stream")), 1);
        EXPECT_EQ(Count(StringId("pdfa.msg.fix.embed_ext_stream")), 0);
        EXPECT_TRUE(Probe().getDict().hasKey("/F")) << "left as it was";
        EXPECT_EQ(Data(Probe()), "");
    }
}

TEST_F(ExternalStreams, LinkLeadingOutOfTheFolderIsRefused)
{
    // A plain name, but the file it names is a link to a file outside the folder.
    WriteFile(dir / "secret.txt", "secret");
    fs::create_directories(dir / "doc");
    fs::create_symlink(dir / "secret.txt", dir / "doc" / "link.bin");
    Open(WriteDocument(dir / "doc" / "in.pdf", "(link.bin)"));
    EXPECT_FALSE(Embed());
    EXPECT_EQ(Count(StringId("pdfa.msg.err.used_ext_stream")), 1);
    EXPECT_EQ(Data(Probe()), "");
}

TEST_F(ExternalStreams, MissingSiblingIsAnError)
{
    Open(WriteDocument(dir / "doc" / "in.pdf", "(none.bin)"));
    EXPECT_FALSE(Embed());
    EXPECT_EQ(Count(StringId("pdfa.msg.err.used_ext_stream")), 1);
}

TEST_F(ExternalStreams, WorkingCopyFindsTheFilesBesideItsSource)
{
    // The run saves the source into a temporary copy and gives the copy the source's path.
    const fs::path source = WriteDocument(dir / "source" / "in.pdf", "(data.bin)");
    WriteFile(dir / "source" / "data.bin", "beside the source");
    const fs::path copy = dir / "work" / "copy.pdf";
    fs::create_directories(copy.parent_path());
    fs::copy_file(source, copy);
    WriteFile(dir / "work" / "data.bin", "beside the copy");

    Open(copy);
    ComPtr<IQZK_DocFileInfo> info;
    ASSERT_EQ(doc->GetFileInfo(info.put()), S_OK);
    ASSERT_EQ(info->SetPath(Bstr(std::string_view(source.string())).get()), S_OK);
    EXPECT_TRUE(Embed());
    EXPECT_EQ(Data(Probe()), "beside the source");

    // A name that is a sibling of the copy only is not found.
    fs::remove(dir / "source" / "data.bin");
    Fresh();
    Open(copy);
    ASSERT_EQ(doc->GetFileInfo(info.put()), S_OK);
    ASSERT_EQ(info->SetPath(Bstr(std::string_view(source.string())).get()), S_OK);
    EXPECT_FALSE(Embed());
    EXPECT_EQ(Count(StringId("pdfa.msg.err.used_ext_stream")), 1);
}

TEST(ExternalStreamNames, PlainRelativeNamesOnly)
{
    const struct {
        const char16_t* name;
        bool plain;
    } cases[] = {
        {u"a.bin", true},     {u"sub/a.bin", true}, {u"a..b", true},    {u"", false},
        {u"/a.bin", false},   {u"../a", false},     {u"a/../b", false}, {u"./a", false},
        {u"a/./b", false},    {u"a/..", false},     {u"a\\b", false},   {u"C:a", false},
        {u"http://x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CEmbedExternalStream::IsPlainRelativeName(c.name), c.plain)
            << qz::Utf16ToUtf8(c.name);
    EXPECT_FALSE(CEmbedExternalStream::IsPlainRelativeName(std::u16string(u"a\0b", 3)));
}

class FileSpecifications : public embtest::EmbeddedTest
{
protected:
    bool Check()
    {
        CFileSpecification conv(&context, 123);
        return Run(conv);
    }
};

TEST_F(FileSpecifications, NamedFilesAreRefusedInPdfx)
{
    const struct {
        const char* what;
        const char* object; // made indirect, referred to from the catalog's /Probe
        bool refused;
    } cases[] = {
        {"a file specification", "<< /Type /Filespec /F (other.pdf) >>", true},
        {"an action naming a file", "<< /S /Launch /F (run.sh) >>", true},
        {"an empty name", "<< /Type /Filespec /F () >>", false},
        {"a name object", "<< /F /Name >>", false},
        {"no F", "<< /Type /Filespec /UF (a.pdf) >>", false},
        {"a direct one inside", "<< /Inner << /F (other.pdf) >> >>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        B().AddPage();
        B().Root().replaceKey("/Probe", B().Pdf().makeIndirectObject(Parse(c.object)));
        Open(B());
        PdfX(1);
        EXPECT_EQ(Check(), !c.refused);
        EXPECT_EQ(Count(StringId("pdfa.msg.err.filespecification")), c.refused ? 1 : 0);
    }
}

} // namespace
