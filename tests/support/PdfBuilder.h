// A small PDF builder for tests: a few lines say what file a test needs.  Built with qpdf in
// memory, written to a file in a per-test temporary folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace qztest
{

class PdfBuilder
{
public:
    // An empty document: a catalog and an empty page tree, header version 1.4.
    PdfBuilder();

    QPDF& Pdf() { return pdf_; }
    QPDFObjectHandle Root() { return pdf_.getRoot(); }
    QPDFObjectHandle PagesRoot() { return pdf_.getRoot().getKey("/Pages"); }

    // Appends a page with this media box (none: no /MediaBox on the page) and content.
    QPDFObjectHandle AddPage(std::vector<double> mediaBox = {0, 0, 612, 792},
                             const std::string& content = "0 0 m 10 10 l S\n");
    // Adds an annotation of subtype (e.g. "/Link") with rect to a page.
    QPDFObjectHandle AddAnnotation(QPDFObjectHandle page, const std::string& subtype,
                                   std::vector<double> rect);
    // A direct array of numbers.
    static QPDFObjectHandle Numbers(const std::vector<double>& values);

    struct Write {
        std::string version = "1.4";
        bool objectStreams = false; // object streams and a cross-reference stream
        // Streams written with their data and filters as given (qpdf otherwise decodes LZW and
        // other generalized filters and compresses uncompressed streams with Flate).
        bool streamsAsGiven = false;
        // Encryption (R4, AES): enabled when ownerPassword is not empty.
        std::string userPassword;
        std::string ownerPassword;
        bool allowModify = true;
        bool allowPrint = true;
        bool allowFillForms = true;
        bool allowExtract = true;
    };
    // Writes the document to path and returns path.
    std::filesystem::path WriteTo(const std::filesystem::path& path, const Write& options);
    std::filesystem::path WriteTo(const std::filesystem::path& path)
    {
        return WriteTo(path, Write{});
    }

private:
    QPDF pdf_;
};

// A fresh empty folder for the running test, removed when the object goes.
class TestDir
{
public:
    TestDir();
    ~TestDir();
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // The names of the files in the folder, sorted.
    std::vector<std::string> Files() const;

private:
    std::filesystem::path path_;
};

// The whole contents of a file ("" when it cannot be read).
std::string ReadFileBytes(const std::filesystem::path& path);

} // namespace qztest
