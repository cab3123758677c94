// Shared set-up of the colour tests: the document-structure fixture's context and documents,
// with the stand-in's ICC profile list attached; the bytes of listed profiles and of ICC files;
// and a view of the host's colour management that lists only some colour families.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "color/ProfilesInfo.h"
#include "host/IAUX.h"
#include "host/IQZK.h"
#include "platform/coclass.h"
#include "tests/docstruct/DocStructFixture.h"
#include "tests/support/PdfBuilder.h"

namespace colortest
{

inline ComPtr<IQZK_ColorManagement> HostColorManagement(IQZK_Library* qzk)
{
    ComPtr<IQZK_ColorManagement> cm;
    EXPECT_EQ(qzk->GetColorManagement(cm.put()), S_OK);
    return cm;
}

inline std::string BlockBytes(IMemBlock* block)
{
    BYTE* data = nullptr;
    std::size_t size = 0;
    if (!block) return {};
    block->GetData(&data);
    block->GetSize(&size);
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The host's colour management as it is, except that only profiles of the given families are
// listed (and named as defaults).  Transforms and profile opening go to the host unchanged.
class FamilyFilter final : public cCoClassUnknownT<FamilyFilter, IQZK_ColorManagement>
{
public:
    FamilyFilter(IQZK_ColorManagement* host, std::set<LONG> families)
        : host_(host), families_(std::move(families))
    {
        LONG n = 0;
        host_->GetProfileCount(&n);
        for (LONG i = 0; i < n; ++i) {
            Bstr name;
            LONG family = -1;
            if (SUCCEEDED(host_->GetProfileInfo(i, name.put(), &family)) && families_.count(family))
                kept_.push_back(i);
        }
    }
    HRESULT Transform(IUnknown* t, const float* in, float* out, LONG count, LONG fi,
                      LONG fo) override
    {
        return host_->Transform(t, in, out, count, fi, fo);
    }
    HRESULT GetProfileCount(LONG* count) override
    {
        *count = LONG(kept_.size());
        return S_OK;
    }
    HRESULT GetProfileInfo(LONG index, BSTR* name, LONG* family) override
    {
        if (index < 0 || std::size_t(index) >= kept_.size()) return E_INVALIDARG;
        return host_->GetProfileInfo(kept_[std::size_t(index)], name, family);
    }
    HRESULT GetProfileData(LONG index, IMemBlock** data) override
    {
        if (index < 0 || std::size_t(index) >= kept_.size()) return E_INVALIDARG;
        return host_->GetProfileData(kept_[std::size_t(index)], data);
    }
    HRESULT GetProfiles(IQZK_DefaultProfiles** defaults) override
    {
        *defaults = MakeCom<Defaults, IQZK_DefaultProfiles>(this).Detach();
        return S_OK;
    }
    HRESULT OpenProfile(const BYTE* data, std::size_t size, IQZK_ColorProfile** p) override
    {
        return host_->OpenProfile(data, size, p);
    }

private:
    class Defaults final : public cCoClassUnknownT<Defaults, IQZK_DefaultProfiles>
    {
    public:
        explicit Defaults(FamilyFilter* owner) : owner_(owner) {}
        HRESULT GetProfileName(LONG family, BSTR* name) override
        {
            if (!owner_->families_.count(family)) return ReturnBstr(u"", name);
            ComPtr<IQZK_DefaultProfiles> real;
            owner_->host_->GetProfiles(real.put());
            return real->GetProfileName(family, name);
        }

    private:
        ComPtr<FamilyFilter> owner_;
    };

    ComPtr<IQZK_ColorManagement> host_;
    std::set<LONG> families_;
    std::vector<LONG> kept_;
};

// The document-structure context with the host's profile list, for output intents.
class ColorTest : public dstest::DocStructTest
{
protected:
    void SetUp() override
    {
        DocStructTest::SetUp();
        management = HostColorManagement(context.qzk.get());
        UseProfiles(management.get());
    }
    void UseProfiles(IQZK_ColorManagement* cm) { context.profiles.reset(new ProfilesInfo(cm)); }
    const ProfilesInfo& Profiles() { return *context.profiles.get(); }
    void Setting(std::u16string_view profile) { context.settings->profile = Bstr(profile); }

    // The data of the listed profile of that name ("" when there is none).
    std::string ProfileBytes(const std::u16string& name)
    {
        auto it = Profiles().GetProfiles().find(name);
        if (it == Profiles().GetProfiles().end()) return {};
        ComPtr<IMemBlock> block;
        EXPECT_EQ(management->GetProfileData(it->second.index, block.put()), S_OK);
        return BlockBytes(block.get());
    }
    // The name of the host's default profile of a family ("" for none).
    std::u16string DefaultName(int family)
    {
        ProfileRecord r;
        return Profiles().GetDefaultProfile(family, &r) ? r.name : std::u16string();
    }

    ComPtr<IQZK_ColorManagement> management;
};

// The bytes of an installed ICC file; "" when it is not there.
inline std::string IccFile(const std::string& path)
{
    return qztest::ReadFileBytes(std::filesystem::path(path));
}

} // namespace colortest
