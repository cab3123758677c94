// Shared set-up of the font tests: a conversion context with the stand-in's memory blocks and
// file system and a FreeType library, plus readers of real font programs (installed font files
// and the embedded programs of corpus PDFs, read with qpdf).
#pragma once

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <qpdf/QPDF.hh>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/CConfig.h"
#include "fontdict/FF_Font.h"
#include "platform/bstr.h"
#include "standalone/app/AuxLibrary.h"
#include "standalone/app/FileSystem.h"
#include "standalone/doc/CoreLibrary.h"
#include "tests/support/corpus.h"
#include "trees/RunAssembly.h"

namespace fonttest
{

inline const std::filesystem::path kLiberation = "/usr/share/fonts/truetype/liberation2";
inline const std::filesystem::path kDejaVu = "/usr/share/fonts/truetype/dejavu";

#define QZ_REQUIRE_FILE(path)                                                                      \
    do {                                                                                           \
        if (!std::filesystem::exists(path)) GTEST_SKIP() << "font file not installed: " << (path); \
    } while (0)

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class FontsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        context.aux = qzhost::CreateAuxLibrary(qzhost::CreateMessageLog());
        context.afs = qzhost::CreateFileSystemLibrary();
        context.qzk = qzk::CreateCoreLibrary();
        context.StartFreeType();
        ASSERT_NE(context.ftLibrary, nullptr);
        SupplyRunOperations(context);
    }

    // A font object over bytes (through a host memory block, as the converter hands them).
    std::unique_ptr<FF_Font> Open(const std::vector<std::uint8_t>& bytes)
    {
        ComPtr<IMemBlock> block;
        EXPECT_EQ(context.aux->CreateMemBlock(0, block.put()), S_OK);
        if (!bytes.empty()) {
            EXPECT_EQ(block->Append(bytes.data(), bytes.size()), S_OK);
        }
        return std::unique_ptr<FF_Font>(
            OpenFontProgram(context.ftLibrary, block.Detach(), &context));
    }
    std::unique_ptr<FF_Font> OpenFile(const std::filesystem::path& path)
    {
        return std::unique_ptr<FF_Font>(
            OpenFontFile(context.ftLibrary, qz::Utf8ToUtf16(path.string()), &context));
    }

    CConfig context;
};

// One embedded font program of a corpus file.
struct EmbeddedProgram {
    std::string file;    // the corpus file's name
    std::string key;     // FontFile, FontFile2 or FontFile3
    std::string subtype; // FontFile3's /Subtype (empty for the others)
    std::string fontName;
    std::vector<std::uint8_t> bytes;
    long long length1 = -1, length2 = -1, length3 = -1; // as the stream dictionary states them
};

// Every embedded program of the corpus (each stream once).
inline std::vector<EmbeddedProgram> CorpusPrograms()
{
    std::vector<EmbeddedProgram> out;
    for (const auto& path : qztest::CorpusFiles()) {
        QPDF pdf;
        try {
            pdf.processFile(path.string().c_str());
        } catch (...) {
            continue; // files that need a password or are beyond repair carry nothing for us
        }
        std::set<QPDFObjGen> seen;
        for (QPDFObjectHandle obj : pdf.getAllObjects()) {
            if (!obj.isDictionary() || !obj.getKey("/Type").isNameAndEquals("/FontDescriptor"))
                continue;
            for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
                QPDFObjectHandle s = obj.getKey(key);
                if (!s.isStream() || !seen.insert(s.getObjGen()).second) continue;
                EmbeddedProgram p;
                p.file = path.filename().string();
                p.key = key + 1;
                QPDFObjectHandle d = s.getDict();
                if (d.getKey("/Subtype").isName()) p.subtype = d.getKey("/Subtype").getName();
                if (obj.getKey("/FontName").isName())
                    p.fontName = obj.getKey("/FontName").getName();
                auto len = [&](const char* k) {
                    QPDFObjectHandle v = d.getKey(k);
                    return v.isInteger() ? v.getIntValue() : -1LL;
                };
                p.length1 = len("/Length1");
                p.length2 = len("/Length2");
                p.length3 = len("/Length3");
                auto data = s.getStreamData(qpdf_dl_all);
                p.bytes.assign(data->getBuffer(), data->getBuffer() + data->getSize());
                out.push_back(std::move(p));
            }
        }
    }
    return out;
}

} // namespace fonttest
