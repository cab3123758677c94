// Small helpers for the structure-library tests: a document over a new or re-read QPDF, memory
// blocks from the stand-in's AUX library, and short names for atoms.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host/IAUX.h"
#include "platform/bstr.h"
#include "standalone/app/AuxLibrary.h"
#include "standalone/common/Boundary.h"
#include "standalone/cos/Cos.h"

#include <qpdf/QPDFWriter.hh>

namespace costest
{

inline ATOM32 A(const char* name)
{
    return qzs::Atom(name);
}

inline IAUX_Library* Aux()
{
    static ComPtr<IAUX_Library> aux = qzhost::CreateAuxLibrary(qzhost::CreateMessageLog());
    return aux.get();
}

inline ComPtr<IMemBlock> NewBlock(const std::string& bytes = {})
{
    ComPtr<IMemBlock> b;
    EXPECT_EQ(Aux()->CreateMemBlock(0, b.put()), S_OK);
    if (!bytes.empty()) {
        EXPECT_EQ(b->Append(bytes.data(), bytes.size()), S_OK);
    }
    return b;
}

inline std::string BlockText(IMemBlock* b)
{
    std::size_t n = 0;
    EXPECT_EQ(b->GetSize(&n), S_OK);
    if (n == 0) return {};
    BYTE* p = nullptr;
    EXPECT_EQ(b->GetData(&p), S_OK);
    return std::string(reinterpret_cast<char*>(p), n);
}

inline std::string Text(BSTR b)
{
    std::string s = qz::Utf16ToUtf8(qz::BstrView(b));
    SysFreeString(b);
    return s;
}

// A document over a new minimal PDF (a catalog and an empty page tree).
struct Doc {
    // qpdf reads a memory file's bytes where they are for as long as the document lives: the
    // fixture keeps its own copy, declared first so that it goes last.
    std::string bytes;
    std::shared_ptr<QPDF> pdf;
    ComPtr<IQZS_Document> doc;
    ComPtr<IQZS_Library> lib = qzs::StructureLibrary();

    Doc()
    {
        pdf = std::make_shared<QPDF>();
        pdf->emptyPDF();
        doc = qzs::MakeDocument(pdf);
    }
    explicit Doc(std::string file) : bytes(std::move(file))
    {
        pdf = std::make_shared<QPDF>();
        pdf->setSuppressWarnings(true);
        pdf->processMemoryFile("fixture", bytes.data(), bytes.size());
        doc = qzs::MakeDocument(pdf);
    }

    ComPtr<IQZS_Object> Root()
    {
        ComPtr<IQZS_Object> r;
        EXPECT_EQ(doc->GetRoot(r.put()), S_OK);
        return r;
    }
    ComPtr<IQZS_Object> Dict(int flags = 0)
    {
        ComPtr<IQZS_Object> d;
        EXPECT_EQ(lib->NewDictionary(doc.get(), flags, d.put()), S_OK);
        return d;
    }
    ComPtr<IQZS_Object> Array(int flags = 0)
    {
        ComPtr<IQZS_Object> a;
        EXPECT_EQ(lib->NewArray(0, doc.get(), flags, a.put()), S_OK);
        return a;
    }
    ComPtr<IQZS_Object> Stream()
    {
        ComPtr<IQZS_Object> s;
        EXPECT_EQ(lib->NewStream(doc.get(), s.put()), S_OK);
        return s;
    }
    // The file as qpdf writes it (classic cross-reference table, no object streams).
    std::string Save(bool objectStreams = false)
    {
        QPDFWriter w(*pdf);
        w.setOutputMemory();
        if (objectStreams) w.setObjectStreamMode(qpdf_o_generate);
        w.write();
        auto buf = w.getBufferSharedPointer();
        return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
    }
};

} // namespace costest
