// Per-kind helpers of the font-program reader: SFNT programs (their raw tables and horizontal
// metrics) and PostScript programs (the glyph names their encoding reaches).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct FT_FaceRec_;

// A glyph's name in the program, whole (FreeType's own call cuts it to the buffer given); empty
// when the program has no names or FreeType refuses.
std::string FF_GlyphNameOf(FT_FaceRec_* face, std::uint32_t glyph);

class FF_FontHandler
{
public:
    // Takes a face reference of its own.
    explicit FF_FontHandler(FT_FaceRec_* face);
    FF_FontHandler(const FF_FontHandler&) = delete;
    FF_FontHandler& operator=(const FF_FontHandler&) = delete;
    virtual ~FF_FontHandler();
    virtual std::uint32_t GetNumGlyphs() const;
    // The name the program's own encoding gives a code: the first Adobe-encoded charmap in the
    // face's order (Latin-1, Standard, Expert, Custom) is made current, else the current one
    // stays.
    std::string GetBuiltinGlyphName(std::uint32_t code) const;
    FT_FaceRec_* Face() const { return face_; }

protected:
    FT_FaceRec_* face_ = nullptr;
};

// One entry of 'hmtx'.
struct FF_HorMetric {
    std::uint16_t advance = 0;
    std::int16_t lsb = 0;
};

class FF_SFNTHandler : public FF_FontHandler
{
public:
    // Reads the horizontal metrics at once.
    explicit FF_SFNTHandler(FT_FaceRec_* face);
    // A copy of the raw table with this tag; empty when it is absent or cannot be read.
    std::vector<std::uint8_t> LoadTable(std::uint32_t tag) const;
    bool HasTable(std::uint32_t tag) const;
    void LoadHorizontalMetrics();
    const std::vector<FF_HorMetric>& HorizontalMetrics() const { return hmetrics_; }

private:
    std::vector<FF_HorMetric> hmetrics_;
};

class FF_PSHandler : public FF_FontHandler
{
public:
    using FF_FontHandler::FF_FontHandler;
    // Names reached by the encoding, in code order (a name two codes reach appears twice).
    void CollectCharSet(std::vector<std::string>& names) const;
};

// A four-character SFNT tag as FreeType's FT_ULong.
constexpr std::uint32_t SfntTag(const char (&t)[5])
{
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}
