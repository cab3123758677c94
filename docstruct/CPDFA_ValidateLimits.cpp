/*
 * Looks for path coordinates out of range, both in the element handed to Convert and in the paths
 * of its clips, and rescales each offending path in ScalePath. For clips, Convert calls itself on
 * the visible members while currentClip_ is set, which keeps the inner call from opening further
 * clips. All of this hangs on active_: Init sets it for part 1, and ScalePath clears it when it
 * raises the part instead of changing the path, after which later elements pass untouched.
 */
#include "docstruct/CPDFA_ValidateLimits.h"

#include <cmath>
#include <vector>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/StringIdTable.h"

namespace
{

constexpr double kLimit = 32767.0;

} // namespace

void CPDFA_ValidateLimits::Init()
{
    CConfig* context = GetContext();
    active_ = context && context->settings && context->settings->part == 1;
}

bool CPDFA_ValidateLimits::OnContentEnd(IUnknown*)
{
    visitedClips_.clear();
    return true;
}

bool CPDFA_ValidateLimits::Convert(IUnknown* object)
{
    if (!object) return false;
    if (!active_) return true;
    ComPtr<IQZK_Element> element = ComPtr<IUnknown>(object).As<IQZK_Element>();
    if (!element) return false;

    LONG type = -1;
    CheckHr(element->GetType(&type));
    ComPtr<IQZK_DrawState> state;
    CheckHr(element->GetDrawState(state.put()));
    ComPtr<IQZK_Element> clip;
    if (state) CheckHr(state->GetClip(clip.put()));

    // The paths of a clip shared by many elements are examined once, through their clip.
    while (clip && active_) {
        // The clips behind this one were followed when it was first met, so the rest of the chain
        // can be dropped.
        if (visitedClips_.count(clip.get())) break;
        if (!currentClip_) {
            visitedClips_.emplace(clip.get(), clip);
            ComPtr<IQZK_ElementList> members;
            CheckHr(clip->GetElements(members.put()));
            LONG count = 0;
            if (members) CheckHr(members->GetCount(&count));
            for (LONG i = 0; i < count && active_; ++i) {
                ComPtr<IQZK_Element> member;
                CheckHr(members->GetItem(i, member.put()));
                if (!member) continue;
                VARIANT_BOOL visible = VARIANT_FALSE;
                CheckHr(member->IsVisible(&visible));
                if (visible == VARIANT_FALSE) continue;
                currentClip_ = clip;
                try {
                    Convert(member.get());
                } catch (...) {
                    // Left set after an exception, it would make later elements skip their clips'
                    // members and write their matrices into this clip.
                    currentClip_ = nullptr;
                    throw;
                }
                currentClip_ = nullptr;
            }
        }
        ComPtr<IQZK_Element> next;
        CheckHr(clip->GetNextClip(next.put()));
        clip = std::move(next);
    }

    if (type == 0 && active_) ScalePath(element.get());
    return true;
}

void CPDFA_ValidateLimits::ScalePath(IQZK_Element* element)
{
    LONG opCount = 0, coordCount = 0;
    CheckHr(element->GetPathSize(&opCount, &coordCount));
    if (coordCount <= 0) return;
    std::vector<std::uint32_t> ops(std::size_t(std::max<LONG>(opCount, 0)), 0);
    std::vector<double> coords(std::size_t(coordCount), 0.0);
    CheckHr(element->GetPath(ops.data(), coords.data()));

    CConfig* context = GetContext();
    double factor = 1;
    bool scale = false;
    for (double c : coords) {
        if (c <= kLimit && c >= -kLimit) continue;
        if (context && context->settings &&
            context->settings->autoPDFAConformance != VARIANT_FALSE) {
            // Nothing has been written to the element yet, so it is left as it was; one coordinate
            // out of range is enough.
            context->settings->RaisePart(2);
            ReportMessage(StringId("pdfa.msg.warn.realvaluerange"), kSeverityWarning,
                          kObjectElement);
            active_ = false;
            return;
        }
        // The factor ends as the smallest whole number that covers the largest magnitude. With
        // 70000 and -40000, 70000 / 32767 is 2.14 and gives 3; 40000 / 32767 is 1.22 and changes
        // nothing; 70000 later becomes 23333.3.
        const double r = std::fabs(c) / kLimit;
        if (r > factor) factor = std::ceil(r);
        scale = true;
    }
    if (!scale) return;

    ComPtr<IQZK_DrawState> state;
    CheckHr(element->GetDrawState(state.put()));
    if (state) {
        LONG dashCount = 0;
        CheckHr(state->GetDashCount(&dashCount));
        if (dashCount > 0) {
            std::vector<double> dash(std::size_t(dashCount), 0.0);
            CheckHr(state->GetDashArray(dash.data()));
            // Dash lengths, phase and line width are measured in the space the matrix enlarges, so
            // they shrink with the path: with a factor of 3, a dash of 6 becomes 2 and paints 6
            // long again.
            for (double& d : dash)
                d /= factor;
            double phase = 0;
            CheckHr(state->GetDashPhase(&phase));
            CheckHr(state->SetDashPhase(phase / factor));
            CheckHr(state->SetDashArray(dash.data(), dashCount));
        }
    }
    for (double& c : coords)
        c /= factor;

    if (!context || !context->aux) _com_issue_error(E_POINTER);
    ComPtr<IAUX_Math> math;
    CheckHr(context->aux->GetMath(math.put()));
    if (!math) _com_issue_error(E_POINTER);
    double matrix[6] = {1, 0, 0, 1, 0, 0};
    CheckHr(element->GetMatrix(matrix));
    double scaled[6] = {};
    CheckHr(math->ScaleMatrix(matrix, factor, factor, scaled));

    if (state) {
        double width = 0;
        CheckHr(state->GetLineWidth(&width));
        CheckHr(state->SetLineWidth(width / factor));
        CheckHr(element->SetDrawState(state.get()));
    }
    // The operators go back as they were read; only the coordinates have changed.
    CheckHr(element->SetPath(opCount, ops.data(), coordCount, coords.data()));
    CheckHr(element->SetMatrix(scaled));
    if (currentClip_) CheckHr(currentClip_->SetMatrix(scaled));
    ReportMessage(StringId("pdfa.msg.fix.implementlimit"), kSeverityFix, kObjectElement);
}
