/*
 * Checks the PDF objects of a document against size and range limits and edits none of them.
 * Convert takes one indirect object after another from the document and hands each to CheckObject,
 * which branches on the type and calls itself for the direct values inside dictionaries, streams
 * and arrays. An error goes to the report and turns the result false, but the walk continues. Init
 * has to run first, because it sets the limits. The PDF/A part comes from the shared settings, and
 * CheckObject may raise it there.
 */
#include "docstruct/PDFA_ObjectValidatorConvertor.h"

#include <string>
#include <vector>

#include "core/CConfig.h"
#include "core/ConversionReport.h"
#include "core/CosObj.h"
#include "core/IsValidUtf8.h"
#include "core/StringIdTable.h"
#include "docstruct/DocStructObjects.h"
#include "platform/bstr.h"
#include "platform/limits.h"

using namespace docstruct;

namespace
{

// With automatic conformance, a real or a dictionary beyond its part 1 limit raises the part and
// leaves a warning instead of an error. True also means that context and settings are not null, so
// CheckObject uses them without a test of its own.
bool AutoConformance(CConfig* context)
{
    return context && context->settings && context->settings->autoPDFAConformance != VARIANT_FALSE;
}

} // namespace

// The members start at 0, so a check made before this call would report every integer other than
// 0.
void PDFA_ObjectValidatorConvertor::Init()
{
    maxInteger_ = 2147483647;
    // LL makes the literal 64 bits wide before the minus applies, since 2147483648 does not fit a
    // 32-bit int.
    minInteger_ = -2147483648LL;
    maxNameLength_ = 127;
    maxArraySize_ = 8191;
    maxStringLength_ = 65535;
}

// Nothing is cached, so a part raised in the middle of the walk can count for the objects that
// follow. Without settings the answer is 2, which skips the limits on reals, strings and arrays
// but keeps the UTF-8 test on names.
int PDFA_ObjectValidatorConvertor::Part() const
{
    CConfig* context = GetContext();
    return context && context->settings ? context->settings->part : 2;
}

// A null kind or an empty limit leaves its message parameter unset. Without a report the message
// is dropped, but the callers still return false.
void PDFA_ObjectValidatorConvertor::ReportLimit(ATOM32 messageId, const char16_t* kind,
                                                const std::u16string& limit)
{
    CConfig* context = GetContext();
    if (!context || !context->report) return;
    ReportParams params;
    if (kind) SetReportParamText(params, 1, kind);
    if (!limit.empty()) SetReportParamText(params, 2, limit);
    context->report->AddMessage(messageId, params, kSeverityError, kObjectDocument, -1);
}

bool PDFA_ObjectValidatorConvertor::Convert(IUnknown* object)
{
    ComPtr<IQZK_Document> doc = ComPtr<IUnknown>(object).As<IQZK_Document>();
    if (!doc) return false;
    ComPtr<IQZS_Document> cos = GetCos(doc.get());
    bool result = true;
    int cursor = 1;
    for (;;) {
        ComPtr<IQZS_Object> item;
        CheckHr(cos->GetNextObject(&cursor, item.put()));
        if (!item) break;
        // CheckObject stands left of && so that it runs even after an earlier object has failed.
        result = CheckObject(item.get()) && result;
    }
    return result;
}

bool PDFA_ObjectValidatorConvertor::CheckObject(IQZS_Object* object, int depth)
{
    if (!object) return true; // an entry without a value has nothing to check
    CConfig* context = GetContext();
    switch (CosObj(object).Type()) {
    case QZS_INTEGER: {
        std::int64_t value = 0;
        CheckHr(object->GetInteger64(&value));
        // This range holds for every part: 2147483647 passes and 2147483648 is reported.
        if (value >= minInteger_ && value <= maxInteger_) return true;
        ReportLimit(StringId("pdfa.msg.err.impl_limit_val_out_range"), u"Int", {});
        return false;
    }
    case QZS_REAL: {
        if (Part() != 1) return true;
        double value = 0;
        CheckHr(object->GetReal(&value));
        if (value <= 32767.0 && value >= -32767.0) return true;
        if (AutoConformance(context)) {
            context->settings->RaisePart(2);
            ReportMessage(StringId("pdfa.msg.warn.realvaluerange"), kSeverityWarning,
                          kObjectElement);
            return true;
        }
        ReportMessage(value > 32767.0 ? StringId("pdfa.msg.err.realnumber.high")
                                      : StringId("pdfa.msg.err.realnumber.low"),
                      kSeverityError, kObjectElement);
        return false;
    }
    case QZS_STRING:
        return CheckStringLength(object);
    case QZS_NAME:
        return CheckName(object);
    case QZS_DICTIONARY:
    case QZS_STREAM: {
        bool result = true;
        int count = 0;
        CheckHr(object->GetCount(&count));
        const bool pdfa = context && context->settings && context->settings->mode == kModePDFA;
        // 4095 entries pass and 4096 do not. The test comes before the keys are read, so after a
        // raise they are judged by whatever Part() then returns.
        if (pdfa && Part() == 1 && count > 4095) {
            if (AutoConformance(context)) {
                context->settings->RaisePart(2);
                ReportMessage(StringId("pdfa.msg.warn.dictsize"), kSeverityWarning,
                              kObjectDocument);
            } else {
                ReportMessage(StringId("pdfa.msg.err.dictsize"), kSeverityError, kObjectDocument);
                result = false;
            }
        }
        // One buffer serves all keys. A key of 200 bytes fills its 127 bytes, so held is 127, but
        // length still says 200 and the key is found too long.
        std::vector<std::uint8_t> buffer(maxNameLength_);
        for (int i = 0; i < count; ++i) {
            int length = 0;
            CheckHr(object->GetKeyBytes(i, buffer.data(), int(buffer.size()), &length));
            const std::size_t held =
                std::min<std::size_t>(std::size_t(std::max(length, 0)), buffer.size());
            if (!CheckNameBytes(buffer.data(), std::size_t(std::max(length, 0)), held))
                result = false;
            ComPtr<IQZS_Object> value;
            CheckHr(object->GetItem(i, value.put()));
            // Indirect values are left out because Convert reaches them itself; following them
            // here would check them twice and could circle in a reference loop. Direct values
            // nested beyond the depth limit are passed over without a message.
            if (value && !CosObj(value).IsIndirect() && depth < qz::limits::kMaxDirectObjectNesting)
                result = CheckObject(value.get(), depth + 1) && result;
        }
        return result;
    }
    case QZS_ARRAY: {
        bool result = CheckArraySize(object);
        // The walk edits nothing, so the count stands.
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

bool PDFA_ObjectValidatorConvertor::CheckArraySize(IQZS_Object* array)
{
    if (CosObj(array).Type() != QZS_ARRAY) return false;
    if (Part() >= 2) return true;
    int count = 0;
    CheckHr(array->GetCount(&count));
    // 8191 items pass and 8192 do not.
    if (std::uint32_t(count) <= maxArraySize_) return true;
    ReportLimit(StringId("pdfa.msg.err.impl_limit_obj_size_more"), u"Array",
                qz::Utf8ToUtf16(std::to_string(maxArraySize_)));
    return false;
}

bool PDFA_ObjectValidatorConvertor::CheckStringLength(IQZS_Object* string)
{
    // PDF/A-1 limits every string; the later parts limit only strings in content streams, and
    // the walk sees none of those.
    if (Part() != 1) return true;
    int length = 0;
    // A null buffer of size 0 asks for the length alone, so the string is not copied.
    CheckHr(string->GetBytes(nullptr, 0, &length));
    if (std::uint32_t(std::max(length, 0)) <= maxStringLength_) return true;
    ReportLimit(StringId("pdfa.msg.err.impl_limit_obj_size_more"), u"String",
                qz::Utf8ToUtf16(std::to_string(maxStringLength_)));
    return false;
}

bool PDFA_ObjectValidatorConvertor::CheckName(IQZS_Object* name)
{
    if (CosObj(name).Type() != QZS_NAME) return false;
    int length = 0;
    CheckHr(name->GetNameBytes(nullptr, 0, &length));
    if (length <= 0) return true;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length), 0);
    CheckHr(name->GetNameBytes(bytes.data(), length, &length));
    return CheckNameBytes(bytes.data(), bytes.size(), bytes.size());
}

bool PDFA_ObjectValidatorConvertor::CheckNameBytes(const std::uint8_t* bytes, std::size_t length,
                                                   std::size_t held)
{
    if (!bytes) return false;
    if (length == 0) return true;
    bool result = true;
    // Both tests run, so one name can give two messages. A length of 127 passes and 128 does not.
    if (length > maxNameLength_) {
        ReportLimit(StringId("pdfa.msg.err.impl_limit_obj_size_more"), u"Name",
                    qz::Utf8ToUtf16(std::to_string(maxNameLength_)));
        result = false;
    }
    if (Part() != 1 &&
        !IsValidUtf8(std::string(reinterpret_cast<const char*>(bytes), std::min(length, held)))) {
        ReportLimit(StringId("pdfa.msg.err.obj_validator_name_not_UTF8"), nullptr, {});
        result = false;
    }
    return result;
}
