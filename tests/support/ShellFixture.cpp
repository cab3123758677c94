/*
 * Drives the plug-in through its host interfaces and turns failed calls into test failures.
 * Plug-ins and documents both go through the single application from App, so what a plug-in
 * registers there outlives it until SetUpPlugin's destructor releases it. The cabinet readers wrap
 * out-parameter calls so that tests can compare plain values.
 */
#include "tests/support/ShellFixture.h"

#include "host/IQZK.h"

namespace shelltest
{

qzhost::HostApplication* App()
{
    static ComPtr<qzhost::HostApplication> app = qzhost::CreateApplication();
    return app.get();
}

ComPtr<IQZW_Plugin> NewPlugin(bool setUp)
{
    ComPtr<IQZW_Plugin> plugin;
    EXPECT_EQ(QZKN_GetPlugin(nullptr, nullptr, plugin.put()), S_OK);
    // EXPECT_EQ does not stop the function, so the null check keeps a failed creation from being
    // dereferenced.
    if (setUp && plugin) {
        EXPECT_EQ(plugin->Init(App()), S_OK);
        EXPECT_EQ(plugin->Setup(), S_OK);
        EXPECT_EQ(plugin->RegisterObjects(), S_OK);
    }
    return plugin;
}

SetUpPlugin::SetUpPlugin() : plugin_(NewPlugin(true)) {}
SetUpPlugin::~SetUpPlugin()
{
    // The plug-in shuts down while its registrations still exist; they are dropped afterwards.
    if (plugin_) plugin_->Shutdown();
    App()->ReleaseRegistrations();
}

ComPtr<IQZK_Document> OpenDocument(const std::filesystem::path& path)
{
    ComPtr<IUnknown> ext;
    App()->GetExtension(u"QZK", ext.put());
    ComPtr<IQZK_Library> core = ComPtr<IQZK_Library>::FromUnknown(ext.get());
    EXPECT_TRUE(core);
    if (!core) return nullptr;
    Bstr p(qz::Utf8ToUtf16(path.string()));
    ComPtr<IQZK_Document> doc;
    EXPECT_EQ(core->OpenDocumentFromFile(p.get(), nullptr, nullptr, 0, 0, doc.put()), S_OK) << path;
    return doc;
}

ComPtr<IAUX_CabNode> Root(IAUX_Cab* cab)
{
    ComPtr<IAUX_CabNode> root;
    EXPECT_EQ(cab->GetRoot(root.put()), S_OK);
    return root;
}

std::string GetString(IAUX_CabNode* node, const char16_t* name)
{
    Bstr v;
    // The default text keeps a missing name distinct from a stored empty string.
    EXPECT_TRUE(SUCCEEDED(node->GetString(name, u"<missing>", v.put())));
    return v.utf8();
}

LONG GetInt(IAUX_CabNode* node, const char16_t* name, LONG def)
{
    LONG v = 0;
    EXPECT_TRUE(SUCCEEDED(node->GetInt(name, def, &v)));
    return v;
}

bool GetBool(IAUX_CabNode* node, const char16_t* name)
{
    VARIANT_BOOL v = VARIANT_FALSE;
    EXPECT_TRUE(SUCCEEDED(node->GetBool(name, VARIANT_FALSE, &v)));
    return v != 0;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name)
{
    // The old value is copied before setenv, which may invalidate the pointer from getenv. An
    // empty optional means the variable was unset, so the destructor removes it.
    if (const char* v = std::getenv(name)) old_ = v;
    ::setenv(name, value.c_str(), 1);
}
ScopedEnv::~ScopedEnv()
{
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

} // namespace shelltest
