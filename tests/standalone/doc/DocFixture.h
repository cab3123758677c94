// Shared helpers of the core-library document tests.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host/IQZK.h"
#include "host/IQZS.h"
#include "standalone/common/Boundary.h"
#include "standalone/doc/CoreLibrary.h"
#include "tests/support/PdfBuilder.h"

namespace qztest
{

// The result of opening a file through the library's OpenDocumentFromFile.
struct Opened {
    HRESULT hr = E_FAIL;
    std::string message; // the host's error text when hr failed
    ComPtr<IQZK_Document> doc;
};

inline Opened OpenPdf(const std::filesystem::path& path, IUnknown* security = nullptr)
{
    Opened o;
    ComPtr<IQZK_Library> lib = qzk::CreateCoreLibrary();
    Bstr p(std::string_view(path.string()));
    o.hr = lib->OpenDocumentFromFile(p.get(), security, nullptr, 0, 0, o.doc.put());
    if (FAILED(o.hr)) o.message = qzhost::LastErrorMessage();
    return o;
}

inline ComPtr<IQZK_Page> PageAt(IQZK_Document* doc, LONG index)
{
    ComPtr<IQZK_Pages> pages;
    EXPECT_EQ(doc->GetPages(pages.put()), S_OK);
    ComPtr<IQZK_Page> page;
    EXPECT_EQ(pages->GetItem(index, page.put()), S_OK);
    return page;
}

inline LONG PageCount(IQZK_Document* doc)
{
    ComPtr<IQZK_Pages> pages;
    EXPECT_EQ(doc->GetPages(pages.put()), S_OK);
    LONG n = -1;
    EXPECT_EQ(pages->GetCount(&n), S_OK);
    return n;
}

// Runs a program and gives its exit status and output (stdout and stderr together).
struct ProgramResult {
    int status = -1;
    std::string output;
};
inline ProgramResult RunProgram(const std::string& commandLine)
{
    ProgramResult r;
    FILE* p = ::popen((commandLine + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.output.append(buf, n);
    int status = ::pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string ShellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += (c == '\'' ? std::string("'\\''") : std::string(1, c));
    return q + "'";
}

// `qpdf --check` on a file: its exit status (0 clean, 2 errors, 3 warnings) and output.
inline ProgramResult QpdfCheck(const std::filesystem::path& file)
{
    return RunProgram("qpdf --check " + ShellQuote(file.string()));
}

} // namespace qztest
