/*
 * Checks the life of a temporary file: where it is created, who may read it, and which object
 * deletes it. Without a folder the file gets a private directory that goes away with it; with a
 * folder only the file belongs to the object. Inner scopes end that ownership at a known point,
 * and the paths are copied out beforehand so that the disk can be checked afterwards.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/com.h"
#include "platform/tempfile.h"

namespace
{

bool Exists(const std::string& p)
{
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return ::lstat(p.c_str(), &st) == 0;
}

mode_t Mode(const std::string& p)
{
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky.
    return st.st_mode & 07777;
}

std::string BaseName(const std::string& p)
{
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole string is returned.
    return p.substr(p.rfind('/') + 1);
}

TEST(TempFile, PrivateDirectoryAndRemovalOnDestruction)
{
    std::string path, dir;
    {
        qz::TempFile t = qz::TempFile::Create("pfa");
        path = t.path();
        dir = t.privateDir();
        ASSERT_FALSE(dir.empty());
        // rfind from position 0 tests for a prefix: the file must lie inside its directory.
        EXPECT_EQ(path.rfind(dir + "/", 0), 0u);
        EXPECT_EQ(Mode(dir), 0700u);
        EXPECT_EQ(Mode(path), 0600u);
        std::string name = BaseName(path);
        EXPECT_EQ(name.rfind("pfa", 0), 0u);
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp");

        // Two files with one prefix never share a name.
        qz::TempFile u = qz::TempFile::Create("pfa");
        EXPECT_NE(u.path(), path);
    }
    EXPECT_FALSE(Exists(path));
    EXPECT_FALSE(Exists(dir));
}

TEST(TempFile, InGivenFolderReleaseAndMove)
{
    // This object only supplies an existing folder, and it must live until the end of the test so
    // that the folder does too.
    qz::TempFile holder = qz::TempFile::Create("EFS");
    std::string folder = holder.privateDir();

    std::string kept;
    {
        qz::TempFile t = qz::TempFile::Create("pfx", folder + "/");
        EXPECT_TRUE(t.privateDir().empty());
        EXPECT_EQ(t.path().rfind(folder + "/pfx", 0), 0u);
        qz::TempFile moved = std::move(t);
        // After the move the old object is empty, so just one of the two is responsible for the
        // file.
        EXPECT_FALSE(t);
        kept = moved.Release();
        EXPECT_FALSE(moved);
    }
    // Release ended the ownership, so the destructor left the file in place and the test has to
    // delete it.
    EXPECT_TRUE(Exists(kept));
    ::unlink(kept.c_str());

    std::string removed;
    {
        // Here the folder comes without a closing slash; the case above passes it with one.
        qz::TempFile t = qz::TempFile::Create("pfx", folder);
        removed = t.path();
        t.Remove();
        EXPECT_FALSE(Exists(removed));
        EXPECT_TRUE(Exists(folder)); // a given folder is never removed
    }
}

TEST(TempFile, BadPrefixOrFolderRaises)
{
    // A prefix becomes part of a file name, so one with a slash could lead out of the folder; it
    // is refused, as is an empty one.
    struct Case {
        const char* prefix;
        std::string folder;
        HRESULT hr;
    } cases[] = {
        {"../x", "", E_INVALIDARG},
        {"a/b", "", E_INVALIDARG},
        {"", "", E_INVALIDARG},
        {"pfa", "/nonexistent-qz-folder", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
    };
    for (const Case& c : cases) {
        try {
            qz::TempFile::Create(c.prefix, c.folder);
            ADD_FAILURE() << "created with prefix " << c.prefix;
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), c.hr) << c.prefix;
        }
    }
}

} // namespace
