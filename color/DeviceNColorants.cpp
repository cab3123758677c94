// The colorants pass of the run: every DeviceN space the decisions collected gets an attributes
// dictionary with a Colorants dictionary naming each of its spot colorants by a Separation
// space: the one the run met first for that colorant, or one built over the output space.  So
// spaces that share a spot colorant name the same Separation.
#include <algorithm>
#include <map>
#include <vector>

#include "color/CColorManager.h"
#include "color/CMConfig.h"
#include "color/CResCreator.h"
#include "color/SpaceHelpers.h"
#include "core/CConfig.h"
#include "core/PdfNameAtomTable.h"

using namespace colorspace;

namespace
{

bool IsProcessColorant(ATOM32 name)
{
    return name == PdfNameAtom("All") || name == PdfNameAtom("None") ||
           name == PdfNameAtom("Cyan") || name == PdfNameAtom("Magenta") ||
           name == PdfNameAtom("Yellow") || name == PdfNameAtom("Black");
}

bool SameObject(IQZS_Object* a, IQZS_Object* b)
{
    if (!a || !b) return false;
    ComPtr<IUnknown> ua = IdentityOf(a), ub = IdentityOf(b);
    return ua && ua.get() == ub.get();
}

int ObjectType(IQZS_Object* object)
{
    int type = QZS_NULL;
    if (object) CheckHr(object->GetType(&type));
    return type;
}

// The colours of count components of space converted into the family of target type (0 RGB,
// 1 CMYK, 2 Gray) through the host's colour engine; false for another family.
bool ConvertThrough(IQZK_ColorSpace* space, LONG family, const std::vector<double>& in,
                    std::vector<double>& out)
{
    switch (family) {
    case kSpaceDeviceRGB:
        CheckHr(space->ConvertToRGB(in.data(), 1, 1, out.data()));
        return true;
    case kSpaceDeviceCMYK:
        CheckHr(space->ConvertToCMYK(in.data(), 1, 1, out.data()));
        return true;
    case kSpaceDeviceGray:
        CheckHr(space->ConvertToGray(in.data(), 1, 1, out.data()));
        return true;
    default:
        return false;
    }
}

} // namespace

ComPtr<IQZK_ColorSpace> CColorManager::ResolveRemembered(IQZK_ColorSpace* space) const
{
    if (!space) return {};
    ComPtr<IQZK_ColorSpace> remembered = FindRememberedSpace(IdOf(space));
    return remembered ? remembered : ComPtr<IQZK_ColorSpace>(space);
}

void CColorManager::CompleteDeviceNColorants(IQZK_Document*)
{
    if (!config_ || !(config_->flags & kCMCollectDeviceN)) return;
    if (!document_) throw _com_error(E_POINTER);
    // By index: the list is the run's and is read, never changed, here.
    for (std::size_t k = 0; k < collected_.size(); ++k) {
        ComPtr<IQZK_ColorSpace> space = collected_[k];
        const LONG id = IdOf(space.get());
        if (ComPtr<IQZK_ColorSpace> remembered = FindRememberedSpace(id)) {
            if (!SameSpace(remembered.get(), space.get())) space = remembered;
        } else {
            RememberSpace(id, space);
        }

        ComPtr<IQZS_Object> array = ObjectOf(space.get());
        if (ObjectType(array.get()) != QZS_ARRAY) continue;
        int items = 0;
        CheckHr(array->GetCount(&items));
        // Family, names, alternate and tint transform come first; without them the array is
        // no DeviceN space and an attributes entry could not stand at its place.
        if (items < 4) continue;

        std::map<ATOM32, std::uint32_t> spots; // a later position of the same name counts
        const std::vector<ATOM32> names = GetColorantNames(space.get());
        for (std::uint32_t p = 0; p < names.size(); ++p)
            if (names[p] != 0 && !IsProcessColorant(names[p])) spots[names[p]] = p;

        ComPtr<IQZS_Object> attributes;
        if (items > 4) {
            CheckHr(array->GetItem(4, attributes.put()));
            if (ObjectType(attributes.get()) != QZS_DICTIONARY) {
                CheckHr(array->RemoveItems(4, 1));
                attributes = nullptr;
            }
        }
        if (!attributes) {
            ComPtr<IQZS_Object> fresh;
            CheckHr(Qzs()->NewDictionary(Cos().get(), -1, fresh.put()));
            if (!fresh) throw _com_error(E_POINTER);
            CheckHr(array->InsertItem(4, fresh.get(), 0));
            CheckHr(array->GetItem(4, attributes.put()));
            if (!attributes) throw _com_error(E_POINTER);
        }

        ComPtr<IQZS_Object> colorants;
        CheckHr(attributes->Get(PdfNameAtom("Colorants"), colorants.put()));
        if (ObjectType(colorants.get()) != QZS_DICTIONARY) {
            ComPtr<IQZS_Object> fresh;
            CheckHr(Qzs()->NewDictionary(Cos().get(), -1, fresh.put()));
            if (!fresh) throw _com_error(E_POINTER);
            CheckHr(attributes->Set(PdfNameAtom("Colorants"), fresh.get(), 0));
            colorants = nullptr;
            CheckHr(attributes->Get(PdfNameAtom("Colorants"), colorants.put()));
            if (!colorants) throw _com_error(E_POINTER);
        }

        // The Separation recorded first for a colorant, resolved to what stands for it; none
        // when none is recorded, the document lacks it or it is no Separation.
        auto knownSeparation = [&](ATOM32 name, bool required) -> ComPtr<IQZK_ColorSpace> {
            auto it = firstSeparation_.find(name);
            if (it == firstSeparation_.end()) return {};
            ComPtr<IQZK_ColorSpace> recorded;
            if (FAILED(document_->GetColorSpace(it->second, recorded.put()))) recorded = nullptr;
            if (!recorded) {
                if (required) throw _com_error(E_POINTER);
                return {};
            }
            ComPtr<IQZK_ColorSpace> resolved = ResolveRemembered(recorded.get());
            return TypeOf(resolved.get()) == kSpaceSeparation ? resolved
                                                              : ComPtr<IQZK_ColorSpace>();
        };
        auto point = [&](ATOM32 name, IQZK_ColorSpace* separation) {
            ComPtr<IQZS_Object> object = ObjectOf(separation);
            if (!object) throw _com_error(E_POINTER);
            ComPtr<IQZS_Object> entry;
            CheckHr(colorants->Get(name, entry.put()));
            if (!SameObject(entry.get(), object.get()))
                CheckHr(colorants->Set(name, object.get(), -1));
        };

        int keys = 0;
        CheckHr(colorants->GetCount(&keys));
        std::vector<ATOM32> existing;
        for (int i = 0; i < keys; ++i) {
            ATOM32 key = 0;
            CheckHr(colorants->GetKeyAtom(i, -1, &key));
            existing.push_back(key);
        }
        for (ATOM32 key : existing) {
            if (!spots.count(key)) continue;
            if (ComPtr<IQZK_ColorSpace> separation = knownSeparation(key, false)) {
                point(key, separation.get());
                spots.erase(key);
            }
        }
        if (spots.empty()) continue;

        if (!target_) throw _com_error(E_POINTER);
        const std::uint32_t n = CountOf(space.get());
        const std::uint32_t m = CountOf(target_.get());
        const LONG family = TypeOf(target_.get());
        const std::vector<double> domain = {0.0, 1.0};
        std::vector<double> range;
        for (std::uint32_t i = 0; i < m; ++i) {
            range.push_back(0.0);
            range.push_back(1.0);
        }
        // Tint 0 is no ink: in CMYK all zeros; in an additive family the colour the space gives
        // without any colorant (the paper), so that a spot colour at tint 0 is not black.
        std::vector<double> c0(m, 0.0);
        if (family == kSpaceDeviceRGB || family == kSpaceDeviceGray) {
            std::vector<double> none(std::max<std::uint32_t>(n, 1), 0.0);
            ConvertThrough(space.get(), family, none, c0);
        }

        for (const auto& [name, position] : spots) {
            if (ComPtr<IQZK_ColorSpace> separation = knownSeparation(name, true)) {
                point(name, separation.get());
                continue;
            }
            if (position >= n || m == 0) continue;
            std::vector<double> pure(n, 0.0);
            pure[position] = 1.0;
            std::vector<double> c1(m, 0.0);
            if (!ConvertThrough(space.get(), family, pure, c1)) continue;
            ComPtr<IQZS_Object> tint = GetResCreator()->CreateExponentialFunction(
                c0.data(), c1.data(), domain.data(), 1, range.data(), m, 1.0);
            if (!tint) continue;
            ComPtr<IQZS_Object> separationArray =
                GetResCreator()->CreateSeparation(name, target_.get(), tint.get());
            if (!separationArray) continue;
            ComPtr<IQZK_ColorSpace> made;
            if (FAILED(document_->CreateColorSpace(separationArray.get(), made.put())) || !made)
                continue;
            ComPtr<IQZS_Object> object = ObjectOf(made.get());
            if (!object) continue;
            CheckHr(colorants->Set(name, object.get(), -1));
            const LONG madeId = IdOf(made.get());
            RememberSpace(madeId, made);
            firstSeparation_[name] = madeId;
        }
    }
}
