/*
 * Creates the application and loads its strings inside the initialiser of a local static, so both
 * happen once, before any caller gets the pointer, which is borrowed.
 */
#include "tests/support/ProgramApplication.h"

#include <gtest/gtest.h>

#include "platform/stream.h"
#include "tests/support/corpus.h"

namespace qztest
{

qzhost::HostApplication* ProgramApplication()
{
    static ComPtr<qzhost::HostApplication> app = [] {
        ComPtr<qzhost::HostApplication> a = qzhost::CreateApplication();
        ComPtr<IStream> table =
            qz::CreateFileStream((SourceDir() / "resources/strings.xml").string(), "r");
        EXPECT_EQ(a->LoadStrings(table.get()), S_OK);
        return a;
    }();
    return app.get();
}

} // namespace qztest
