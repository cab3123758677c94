/*
 * Builds a PDF as a qpdf object graph in memory, writes it on request, and makes the temporary
 * folders such files can go in. The constructor lays down the page tree that AddPage appends to.
 * The handles returned refer to objects in that document, so a test can go on editing them until
 * WriteTo serialises the whole.
 */
#include "tests/support/PdfBuilder.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <qpdf/QPDFWriter.hh>

namespace qztest
{

PdfBuilder::PdfBuilder()
{
    pdf_.emptyPDF();
    QPDFObjectHandle pages =
        pdf_.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Pages /Kids [] /Count 0 >>"));
    pdf_.getRoot().replaceKey("/Pages", pages);
}

QPDFObjectHandle PdfBuilder::Numbers(const std::vector<double>& values)
{
    std::vector<QPDFObjectHandle> items;
    // A value equal to its integer part becomes an integer, so 612.0 gives 612, while 10.5 gives a
    // real, kept to at most four decimals.
    for (double v : values)
        items.push_back(v == double(long(v)) ? QPDFObjectHandle::newInteger(long(v))
                                             : QPDFObjectHandle::newReal(v, 4));
    return QPDFObjectHandle::newArray(items);
}

QPDFObjectHandle PdfBuilder::AddPage(std::vector<double> mediaBox, const std::string& content)
{
    QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
    page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
    if (!mediaBox.empty()) page.replaceKey("/MediaBox", Numbers(mediaBox));
    page.replaceKey("/Resources", QPDFObjectHandle::newDictionary());
    page.replaceKey("/Contents", QPDFObjectHandle::newStream(&pdf_, content));
    page = pdf_.makeIndirectObject(page);
    pdf_.addPage(page, false);
    return page;
}

QPDFObjectHandle PdfBuilder::AddAnnotation(QPDFObjectHandle page, const std::string& subtype,
                                           std::vector<double> rect)
{
    QPDFObjectHandle a = pdf_.makeIndirectObject(QPDFObjectHandle::newDictionary());
    a.replaceKey("/Type", QPDFObjectHandle::newName("/Annot"));
    a.replaceKey("/Subtype", QPDFObjectHandle::newName(subtype));
    a.replaceKey("/Rect", Numbers(rect));
    // The first annotation on a page creates the array; later ones join it, through a handle that
    // shares the array and so changes it in place.
    if (!page.getKey("/Annots").isArray()) page.replaceKey("/Annots", QPDFObjectHandle::newArray());
    page.getKey("/Annots").appendItem(a);
    return a;
}

std::filesystem::path PdfBuilder::WriteTo(const std::filesystem::path& path, const Write& o)
{
    QPDFWriter w(pdf_, path.c_str());
    w.setStaticID(false);
    // Forcing a version too low for the encryption would make qpdf drop the encryption.
    if (o.ownerPassword.empty())
        w.forcePDFVersion(o.version);
    else
        w.setMinimumPDFVersion(o.version);
    w.setObjectStreamMode(o.objectStreams ? qpdf_o_generate : qpdf_o_disable);
    if (o.streamsAsGiven) {
        w.setCompressStreams(false);
        w.setDecodeLevel(qpdf_dl_none);
    }
    // allowModify governs page assembly, annotations and other changes together, while form
    // filling has its own flag, so a test can permit filling alone. Access for accessibility stays
    // granted.
    if (!o.ownerPassword.empty())
        w.setR4EncryptionParametersInsecure(
            o.userPassword.c_str(), o.ownerPassword.c_str(), true, o.allowExtract, o.allowModify,
            o.allowModify, o.allowFillForms, o.allowModify,
            o.allowPrint ? qpdf_r3p_full : qpdf_r3p_none, true, true);
    w.write();
    return path;
}

TestDir::TestDir()
{
    std::string base = (std::filesystem::temp_directory_path() / "qztest-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside base itself, so base names the real folder only after
    // this call succeeds.
    if (!::mkdtemp(base.data())) throw std::runtime_error("cannot make a test folder");
    path_ = base;
}

TestDir::~TestDir()
{
    // With an error code, a failed removal is ignored; an exception leaving a destructor would end
    // the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TestDir::Files() const
{
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(path_))
        names.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace qztest
