// The plug-in as a host sees it, for the shell tests: one stand-in application for the whole
// test program (string identifiers and atoms are registered once per process, with the first
// application that sets a plug-in up), plug-in objects made through the exported entry, and
// documents opened through the stand-in's core library.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "host/IAUX.h"
#include "host/IQZK.h"
#include "host/IQZW.h"
#include "platform/bstr.h"
#include "platform/variant.h"
#include "shell/PDFA_Plugin.h"
#include "standalone/app/Application.h"

namespace shelltest
{

// The program's application (created on first use, kept until exit).
qzhost::HostApplication* App();

// A new plug-in object through QZKN_GetPlugin; with `setUp`, Init, Setup and RegisterObjects
// have run on App() and succeeded.
ComPtr<IQZW_Plugin> NewPlugin(bool setUp = true);
// The object behind the interface (the tests link the plug-in's code).
inline PDFA_Plugin* Impl(IQZW_Plugin* p)
{
    return static_cast<PDFA_Plugin*>(p);
}

// A plug-in set up on App() whose registrations are dropped again when it goes.
class SetUpPlugin
{
public:
    SetUpPlugin();
    ~SetUpPlugin();
    PDFA_Plugin* operator->() const { return Impl(plugin_.get()); }
    PDFA_Plugin* get() const { return Impl(plugin_.get()); }

private:
    ComPtr<IQZW_Plugin> plugin_;
};

// Opens a PDF through the stand-in's core library; fails the test when it does not open.
ComPtr<IQZK_Document> OpenDocument(const std::filesystem::path& path);

// The root node of a container.
ComPtr<IAUX_CabNode> Root(IAUX_Cab* cab);
std::string GetString(IAUX_CabNode* node, const char16_t* name);
LONG GetInt(IAUX_CabNode* node, const char16_t* name, LONG def = -12345);
bool GetBool(IAUX_CabNode* node, const char16_t* name);

// Sets an environment variable for a scope and puts the old value back.
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();

private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace shelltest
