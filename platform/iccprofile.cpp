/*
 * Validates a profile's header and tag table once, then serves tag reads from its own copy of the
 * bytes. Open rejects a tag reaching past the declared size, so ReadTag only has to check against
 * the tag's own size. When signatures repeat, the first entry wins.
 */
#include "platform/iccprofile.h"

#include <algorithm>
#include <cstring>

namespace qz
{
namespace
{
constexpr std::size_t kHeaderSize = 128;

std::uint32_t BigEndian32(const std::uint8_t* p) noexcept
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
} // namespace

std::optional<IccProfile> IccProfile::Open(const std::uint8_t* data, std::size_t size)
{
    if (!data || size < kHeaderSize + 4) return std::nullopt;
    const std::uint32_t declared = BigEndian32(data);
    if (declared < kHeaderSize + 4 || declared > size) return std::nullopt;
    if (BigEndian32(data + 36) != IccSignature("acsp")) return std::nullopt;
    const std::uint32_t count = BigEndian32(data + kHeaderSize);
    // Each tag entry takes 12 bytes after the count; a count the profile cannot hold is damage.
    if (count > (declared - kHeaderSize - 4) / 12) return std::nullopt;
    IccProfile p;
    p.bytes_.assign(data, data + declared);
    p.tags_.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = data + kHeaderSize + 4 + 12 * std::size_t(i);
        Tag t{BigEndian32(e), BigEndian32(e + 4), BigEndian32(e + 8)};
        // Added in 64 bits, since offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 in 32 bits
        // and pass.
        if (std::uint64_t(t.offset) + t.size > declared) return std::nullopt;
        p.tags_.push_back(t);
    }
    return p;
}

const IccProfile::Tag* IccProfile::Find(std::uint32_t signature) const noexcept
{
    for (const Tag& t : tags_)
        if (t.signature == signature) return &t;
    return nullptr;
}

std::optional<std::uint32_t> IccProfile::TagSize(std::uint32_t signature) const noexcept
{
    if (const Tag* t = Find(signature)) return t->size;
    return std::nullopt;
}

std::size_t IccProfile::ReadTag(std::uint32_t signature, std::uint32_t offset, void* buffer,
                                std::size_t count) const noexcept
{
    const Tag* t = Find(signature);
    if (!t || !buffer || offset >= t->size) return 0;
    // offset is below the tag size here, so the subtraction cannot wrap; reading 8 bytes at offset
    // 8 of a 10-byte tag copies 2.
    const std::size_t n = std::min<std::size_t>(count, t->size - offset);
    std::memcpy(buffer, bytes_.data() + t->offset + offset, n);
    return n;
}

} // namespace qz
