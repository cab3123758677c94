// ICC profiles read from memory: the header and the tag table, for the checks and descriptions
// that read a profile's tags (in place of the host platform's colour system).  Only the
// profile's structure is read; colour transforms are the host's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qz
{

class IccProfile
{
public:
    // Opens a copy of `size` bytes.  nullopt when they are no ICC profile: shorter than a header
    // and a tag count, without the "acsp" signature, declaring a size beyond the bytes given, or
    // with a tag that lies outside the profile.
    static std::optional<IccProfile> Open(const std::uint8_t* data, std::size_t size);

    // The 128-byte header as stored.
    const std::uint8_t* Header() const noexcept { return bytes_.data(); }
    // The size of the tag with this signature ('desc' = 0x64657363), nullopt when absent.
    std::optional<std::uint32_t> TagSize(std::uint32_t signature) const noexcept;
    // Copies up to `count` bytes of the tag from `offset` into buffer; returns the number copied
    // (0 when the tag is absent or offset is at or past its end).
    std::size_t ReadTag(std::uint32_t signature, std::uint32_t offset, void* buffer,
                        std::size_t count) const noexcept;

private:
    struct Tag {
        std::uint32_t signature, offset, size;
    };
    const Tag* Find(std::uint32_t signature) const noexcept;

    std::vector<std::uint8_t> bytes_;
    std::vector<Tag> tags_;
};

constexpr std::uint32_t IccSignature(const char (&s)[5]) noexcept
{
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

} // namespace qz
