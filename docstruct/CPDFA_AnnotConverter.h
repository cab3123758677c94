// PDF/A: brings the annotations of each page into line with the part and level of the run —
// admitted subtypes, flags, constant opacity, colours, the appearance dictionary, actions,
// additional actions, optional content and a self-referring "Kids" — and removes what it cannot
// repair.  Part 1 highlights are painted into the page content and removed.  Under
// "AutoPDFAConformance" a finding that part 2 allows raises the part to 2 (with a warning)
// instead of being repaired.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "core/CBaseConverter.h"
#include "docstruct/AnnotCommon.h"

class CPDFA_AnnotConverter : public CBaseConverter
{
public:
    using CBaseConverter::CBaseConverter;
    ~CPDFA_AnnotConverter() override;

    // Builds the admitted subtypes, action types and named actions of the run's part and
    // level; part 1 takes the context's optional-content context (or a new one).
    void Init() override;
    // False for an object that is not a page; otherwise true, whatever was found.  Host
    // failures raise _com_error (removals already applied stay applied).
    bool Convert(IUnknown* object) override;
    int GetLevel() const override { return kLevelPage; }

    // Works on annotation index of the current page: repairs it, or marks it for removal.
    void ConvertAnnot(IQZK_Annotation* annotation, int index);
    // Removes the marked annotations from the current page, last first, each with its message.
    void RemoveMarkedAnnots();
    // The "F" value that PDF/A asks for: Invisible, Hidden, NoView and ToggleNoView cleared,
    // Print set (and NoZoom, NoRotate for "Text"); the other bits kept.
    static std::int32_t FixFlags(IQZS_Object* flags, const std::u16string& subtype);
    // Paints the annotation's normal appearance (a Form stream) into the page content where
    // the annotation shows it; true when it was added.
    bool FlattenAppearance(IQZS_Object* annot, IQZK_Page* page);

    const docstruct::SubtypeSet& AdmittedSubtypes() const noexcept { return subtypes_; }
    const std::set<ATOM32>& AdmittedActions() const noexcept { return actions_; }

private:
    int Part() const;
    bool Auto() const;
    // An empty appearance of the annotation's rectangle; none when it cannot be made.
    ComPtr<IQZS_Object> MakeEmptyAppearance(IQZK_Annotation* annotation);
    // Wraps stream as {state: stream} for a button widget, the state being "AS" (or "Off",
    // then written as "AS").
    ComPtr<IQZS_Object> WrapInStateDict(IQZS_Object* annot, IQZS_Object* stream);
    // The one stream chosen from the "N" dictionary of an annotation that is not a button;
    // none when it holds no stream.
    ComPtr<IQZS_Object> ChooseAppearanceStream(IQZS_Object* annot, IQZS_Object* normal);
    void Mark(int index, ATOM32 messageId) { removals_.emplace_back(index, messageId); }
    // The warning of a raise of the part to 2.
    void Raise(ATOM32 warning, ReportObjectKind objectKind);

    ComPtr<IQZK_Page> page_;
    std::vector<std::pair<std::int32_t, ATOM32>> removals_;
    docstruct::SubtypeSet subtypes_;
    std::set<ATOM32> actions_;
    std::set<ATOM32> namedActions_;
    std::uint8_t firstAnnot_ = 0;
    std::uint8_t part1Layers_ = 0;
    ComPtr<IQZK_OCContext> ocContext_;
    ComPtr<IQZS_Document> cos_;
};
