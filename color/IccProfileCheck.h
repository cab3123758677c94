// The check of an ICC profile embedded in an ICCBased colour space against the run's standard:
// its header version and, for PDF/X-4 and PDF/A-4, its description.  The colour manager holds
// one per run and asks it for every ICCBased space; each key (the space's profile id) is
// checked once, later answers come from the cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "color/CMConfig.h"
#include "host/IAUX.h"
#include "platform/coclass.h"

class PDFA_ReusableStream;

// Whether profile bytes pass the checks of config: the data opens as an ICC profile; the
// header version (major in bits 24..31, minor and bug-fix nibbles in 16..23) has zero reserved
// bits 0..15 and a major version of at most config.maxIccMajorVersion, whatever its minor
// version and bug-fix level; and, where the run compares descriptions, the
// single-byte text of the "desc" tag (from byte 12 to its first zero byte) is empty or differs
// from config.profileName.  Never raises (a failed text conversion answers false).
bool IsIccProfileAcceptable(const std::uint8_t* data, std::size_t size,
                            const CMConfig& config) noexcept;

class IccProfileCheck
{
public:
    // config and aux are kept by reference for the check's life.
    IccProfileCheck(CMConfig* config, IAUX_Library* aux);

    // The check of the decoded data of an ICC stream, cached under key.  An empty or unreadable
    // stream, and any failure on the way, answer (and cache) false.  Never raises.
    bool IsProfileAcceptable(PDFA_ReusableStream* stream, std::int32_t key) noexcept;

    // How many keys have an answer.
    std::size_t CachedCount() const noexcept { return cache_.size(); }

private:
    bool Check(PDFA_ReusableStream* stream);

    StubPtr<CMConfig> config_;
    ComPtr<IAUX_Library> aux_;
    std::map<std::int32_t, bool> cache_;
};
