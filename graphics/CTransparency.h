// Transparency of graphics elements, for the standards that forbid it (PDF/A-1, PDF/X-1a and
// PDF/X-3): blend modes other than Normal, fill and stroke alpha below 1, soft masks, image
// SMasks, transparency groups of forms, pages and annotation appearances, and tiling patterns
// that paint any of these.
//
// A converter that may repair removes what it finds.  Outside page walks (annotation
// appearances, and contents walked on their own) it removes the transparency in place.  In a
// page walk it collects consecutive transparent elements, removes them from the working copy
// and, where the run of transparent elements ends, puts an image of the page area they cover
// (rendered from the stored page, so with their backdrop and themselves) in their place: one
// image below 1,000,000 pixels, a form of covered tiles from there on.  When that image cannot
// be made, the removed elements are put back with their transparency removed in place, so that
// nothing they drew is lost.  A converter that may not repair (the PDF/A automatic mode)
// reports every finding as a warning.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/CBaseConverter.h"
#include "core/ElemPath.h"
#include "core/PDFMatrix.h"
#include "host/IAUX.h"
#include "host/IQZK_Content.h"

class ContentIterator;

// Findings bits of one element; the low four bits hold the blend mode.
enum TransparencyFinding : LONG {
    kFindBlendModeMask = 0x0F,
    kFindStrokeAlpha = 0x02,
    kFindFillAlpha = 0x04,
    kFindSoftMask = 0x08,
    kFindImageSMask = 0x10,
    kFindGroup = 0x20,
    kFindPattern = 0x40,
};

// The areas flattening renders: at most this many pixels for one image, at most this many per
// coverage band, and no flattening at all of an area of more pixels than the last bound (its
// elements are then repaired in place).
inline constexpr std::uint64_t kFlattenSmallAreaPixels = 1000000;
inline constexpr std::uint64_t kFlattenBandPixels = 16777216;
inline constexpr std::uint64_t kFlattenMaxPixels = 1ull << 31;

// One tile of a coverage band: pixel columns left..right and rows top..bottom (rows from the
// top of the band), inclusive.
struct TransparencyTile {
    std::uint32_t pixels = 0;
    std::uint32_t left = 0;
    std::uint32_t bottom = 0;
    std::uint32_t right = 0;
    std::uint32_t top = 0;
};

// Tiles by (row index, column index) of the 100 by 100 grid.
using TransparencyTileMap = std::map<std::pair<std::uint32_t, std::uint32_t>, TransparencyTile>;

// The tiles of a band's coverage (four bytes per pixel, the fourth the coverage, rows of
// width pixels): the 100 by 100 cells in which some pixel has a coverage of 2 or more, each
// merged into the kept cell to its left or above when they line up.  Cells at the band's right
// or lower edge may be narrower than 100 pixels, down to one pixel; they are kept like any other.
TransparencyTileMap BuildTransparencyTileMap(const std::uint8_t* coverage, std::uint32_t width,
                                             std::uint32_t height);

class CTransparency : public CBaseConverter
{
public:
    CTransparency(CConfig* context, int id);
    ~CTransparency() override;

    // One graphics element; see the header comment.  False for no object or one that is not an
    // element; otherwise, in detection mode, NothingFound, and when repairing the repair's
    // result.
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelElement; }
    // Page groups and the groups of annotations' normal appearances: removed, the found flag
    // set.  True.
    bool Finish() override;
    // A form whose content was walked loses its transparency group when the converter may
    // repair.  True.
    bool OnContentEnd(IUnknown* contentOwner) override;
    // The removed element was the last of its content: what is collected is flattened.  True.
    bool OnLastElementRemoved() override;

    virtual bool CanFix() const { return true; }
    virtual bool NothingFound() const { return !found_; }

    // Whether the colour is anything but a tiling-pattern colour whose pattern paints
    // transparency; each pattern index is looked at once per run.
    bool IsPatternFree(IQZK_Color* color);

    // Releases every collected element.
    void ClearCollected();

    // The state shared with the flattening.
    bool IsFound() const noexcept { return found_; }
    LONG Findings() const noexcept { return findings_; }
    std::size_t CollectedCount() const noexcept { return collected_.size(); }

protected:
    // Reports one finding (reason: a "pdfa.msg.param." identifier) when the converter may not
    // repair.
    void ReportFinding(ATOM32 reason);
    // The groups with /S /Transparency of the pages and of their annotations' normal
    // appearances: each sets the found flag, and is removed when remove is set.
    void CheckDocumentGroups(bool remove);
    // After every page was converted: what the resources of pages, annotation appearances,
    // forms, patterns and Type 3 fonts still hold of transparency that no content draws any
    // more (the graphics states of flattened elements, the SMasks of their images) is made
    // opaque: alpha 1, blend mode Normal, soft mask None, no SMask, no transparency group.
    void ClearResourceTransparency();

    ReportSeverity severity_ = kSeverityWarning;
    bool checkEnabled_ = true;
    bool found_ = false;
    LONG findings_ = 0;
    bool nested_ = false;

private:
    struct Collected {
        StubPtr<ElemPath> path;
        // The element as it was when it was collected and removed (none while it is still in
        // its content): what is put back when the flattening makes no image.
        ComPtr<IQZK_Element> removed;
        // The walk's matrix at the element (its content's space to page space) and its findings.
        PDFMatrix matrix;
        LONG findings = 0;
    };

    bool Repair(IQZK_Element* element);
    // Without an iterator, or outside a page walk: the element loses its transparency in
    // place.  Otherwise the collected elements are flattened into an image before the current
    // element (element may be none when the run ended with its content).
    bool Flatten(IQZK_Element* element, ContentIterator* walk);
    // resources: the form's group or the image's SMask goes too (false for an element that is
    // removed, whose form or image other elements may still draw).
    bool FlattenInPlace(IQZK_Element* element, bool resources = true);
    bool FlattenCollected(IQZK_Element* element, ContentIterator* walk);
    // Removes the current element of walk, keeping it for a restore.
    void RemoveCollected(ContentIterator* walk, IQZK_Element* element);
    // Puts the removed collected elements back before the current element of walk (after the
    // last remaining one when it was removed), without their transparency: for each content
    // they came from, a form of that content as stored, cut down to them.  False (an error
    // recorded) when some could not be put back.
    bool RestoreCollected(ContentIterator* walk);
    bool RestoreGroup(ContentIterator* walk, const std::vector<std::uint32_t>& prefix,
                      const std::vector<const Collected*>& members);
    ContentIterator* Walk() const;

    // The flattened area, in page space, clipped to the page's crop box; false when it covers
    // no whole pixel.
    struct Area {
        PDFRect page;
        double scale = 1;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
    };
    bool MeasureArea(ContentIterator* walk, Area& area) const;
    // Renders a pixel rectangle of the page: a colour render (visibility up to the last
    // collected element) or a coverage render (only the collected elements).  False when the
    // host render failed.
    bool Render(IQZK_Page* page, IMemBlock* block, bool coverage, std::uint32_t width,
                std::uint32_t height, const PDFMatrix& matrix, LONG* format);
    // An image XObject of a rendered rectangle, masked by its coverage render when that
    // succeeded; converted to the output colour model.  None when it could not be made.
    ComPtr<IQZK_Image> MakeImage(IQZK_Page* page, std::uint32_t width, std::uint32_t height,
                                 const PDFMatrix& matrix, bool* failed);
    // The image XObject of a colour rendering (its pixels reordered to RGB), with mask when
    // given, converted to a CMYK output model by the colour manager.  None when the host made
    // no image or the conversion failed.
    ComPtr<IQZK_Image> StoreImage(IMemBlock* colour, LONG format, std::uint32_t width,
                                  std::uint32_t height, IQZS_Object* mask);
    ComPtr<IQZK_FormXObject> FlattenLarge(IQZK_Page* page, const Area& area, bool* failed);
    // Puts an element of type (image or form) before the current element of walk, with matrix,
    // opaque and with its colours converted.
    ComPtr<IQZK_Element> InsertReplacement(ContentIterator* walk, LONG type,
                                           const PDFMatrix& matrix);

    std::vector<Collected> collected_;
    // Tiling patterns by index: true when free of transparency.  Shared with the nested
    // converters the pattern check makes, so that a pattern that paints itself is looked at once.
    std::shared_ptr<std::map<std::uint32_t, bool>> patternResults_;
};
