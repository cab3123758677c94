/*
 * Walks an object and the direct objects nested in it, and reports names and dictionary keys whose
 * bytes are not valid UTF-8. CheckObject recurses through dictionaries, streams and arrays, and
 * passes each non-empty key to CheckNameBytes. A bad name does not stop the walk, so later ones
 * are still reported, and one failure makes the final result false.
 */
#include "docstruct/CPDFA_NameObjectValidator.h"

#include <string>
#include <vector>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/IsValidUtf8.h"
#include "core/StringIdTable.h"
#include "docstruct/DocStructObjects.h"
#include "platform/limits.h"

using namespace docstruct;

bool CPDFA_NameObjectValidator::CheckObject(IQZS_Object* object, int depth)
{
    if (!object) return true;
    switch (CosObj(object).Type()) {
    case QZS_NAME:
        return CheckName(object);
    case QZS_DICTIONARY:
    case QZS_STREAM: {
        bool result = true;
        int count = 0;
        CheckHr(object->GetCount(&count));
        // The recursive call stands left of "&&" so that it runs even when result is already
        // false. Indirect values are skipped here, which also keeps reference loops out of the
        // recursion.
        for (int i = 0; i < count; ++i) {
            int length = 0;
            // The first call, without a buffer, only obtains the length that sizes the buffer for
            // the second.
            CheckHr(object->GetKeyBytes(i, nullptr, 0, &length));
            if (length > 0) {
                std::vector<std::uint8_t> key(std::size_t(length), 0);
                CheckHr(object->GetKeyBytes(i, key.data(), length, &length));
                if (!CheckNameBytes(key.data(), key.size(), key.size())) result = false;
            }
            ComPtr<IQZS_Object> value;
            CheckHr(object->GetItem(i, value.put()));
            if (value && !CosObj(value).IsIndirect() && depth < qz::limits::kMaxDirectObjectNesting)
                result = CheckObject(value.get(), depth + 1) && result;
        }
        return result;
    }
    case QZS_ARRAY: {
        bool result = true;
        int count = 0;
        CheckHr(object->GetCount(&count));
        for (int i = 0; i < count; ++i) {
            ComPtr<IQZS_Object> item;
            CheckHr(object->GetItem(i, item.put()));
            if (item && !CosObj(item).IsIndirect() && depth < qz::limits::kMaxDirectObjectNesting)
                result = CheckObject(item.get(), depth + 1) && result;
        }
        return result;
    }
    default:
        return true;
    }
}

bool CPDFA_NameObjectValidator::CheckNameBytes(const std::uint8_t* bytes, std::size_t length,
                                               std::size_t held)
{
    if (length == 0) return true;
    if (!bytes) return false;
    // Reads no more than held bytes: with length 200 and held 127, only the first 127 are tested.
    if (IsValidUtf8(std::string(reinterpret_cast<const char*>(bytes), std::min(length, held))))
        return true;
    ReportLimit(StringId("pdfa.msg.err.obj_validator_name_not_UTF8"), nullptr, {});
    return false;
}
