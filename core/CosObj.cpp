/*
 * Turns host calls that answer through an out-parameter into plain return values. The readers
 * preset the empty answer, skip the host when there is no object, and pass failures to CheckHr,
 * except for the two noexcept readers. The typed readers ask for the type first, so a mismatch
 * ends before the value call is made.
 */
#include "core/CosObj.h"

#include "platform/bstr.h"

int CosObj::Type() const
{
    int type = QZS_NULL;
    if (object_) CheckHr(object_->GetType(&type));
    return type;
}

int CosObj::TypeOrAbsent() const noexcept
{
    int type = QZS_NULL;
    // Returns the constant rather than the variable, which a failing call may have changed.
    if (!object_ || FAILED(object_->GetType(&type))) return QZS_NULL;
    return type;
}

bool CosObj::HasDictionary() const
{
    const int type = Type();
    return type == QZS_DICTIONARY || type == QZS_STREAM;
}

bool CosObj::IsIndirect() const
{
    VARIANT_BOOL indirect = VARIANT_FALSE;
    if (object_) CheckHr(object_->IsIndirect(&indirect));
    return indirect != VARIANT_FALSE;
}

CosObj CosObj::Key(ATOM32 key) const
{
    ComPtr<IQZS_Object> value;
    if (object_) CheckHr(object_->Get(key, value.put()));
    return value;
}

CosObj CosObj::Key(const char* name) const
{
    ComPtr<IQZS_Object> value;
    if (object_) CheckHr(object_->GetByName(name, value.put()));
    return value;
}

CosObj CosObj::KeyIfDict(ATOM32 key) const
{
    // The type query itself can still raise; only a wrong type or an absent handle gives the empty
    // answer.
    return HasDictionary() ? Key(key) : CosObj();
}

CosObj CosObj::KeyOrAbsent(ATOM32 key) const noexcept
{
    ComPtr<IQZS_Object> value;
    // Drops whatever a failing call may have stored, so failure and a missing key look alike to
    // the caller.
    if (object_ && FAILED(object_->Get(key, value.put()))) value = nullptr;
    return value;
}

int CosObj::Count() const
{
    int count = 0;
    if (object_) CheckHr(object_->GetCount(&count));
    return count;
}

CosObj CosObj::Item(int index) const
{
    ComPtr<IQZS_Object> value;
    if (object_) CheckHr(object_->GetItem(index, value.put()));
    return value;
}

ATOM32 CosObj::Name() const
{
    ATOM32 atom = 0;
    // IsName is false for an absent handle, so object_ needs no null test of its own here.
    if (IsName()) CheckHr(object_->GetAtom(0, &atom));
    return atom;
}

std::u16string CosObj::NameText() const
{
    if (!IsName()) return {};
    Bstr text;
    CheckHr(object_->GetNameText(text.put()));
    return text.str();
}

std::u16string CosObj::Text() const
{
    const int type = Type();
    if (type != QZS_STRING && type != QZS_NAME) return {};
    Bstr text;
    CheckHr(object_->GetText(text.put()));
    return text.str();
}
