// CosObj: a value handle over one object of the structure library (ComPtr<IQZS_Object>), the
// one way the plug-in reads objects.  Its rules, which every accessor follows:
//  - A failing host call raises _com_error (CheckHr), as everywhere in the plug-in.  The two
//    ...OrAbsent readers are the exception: they answer "absent" instead, for the call sites that
//    treat an unreadable object as a missing one.
//  - An absent handle (no object: a null pointer, a missing key, a dictionary entry removed
//    behind our back) is not an error.  Its type is QZS_NULL, and every reader on it answers the
//    empty value without calling the host: Key and Item give an absent handle, Count 0, Name 0,
//    Text "" and IsIndirect false.  So lookups chain: h.KeyIfDict(a).KeyIfDict(b) is absent as
//    soon as one link is missing or is not a dictionary.
//  - A wrong type is not an error for the typed readers (Name, NameText, Text): they answer the
//    empty value.  The structural calls (Key, Count, Item) on a present object pass the host's
//    answer on, and the host fails them on a scalar, so they raise; KeyIfDict is the form that
//    gives an absent handle for anything but a dictionary or a stream.
#pragma once

#include <cstddef>
#include <string>

#include "host/IQZS.h"
#include "platform/com.h"

class CosObj
{
public:
    CosObj() noexcept = default;
    CosObj(std::nullptr_t) noexcept {}
    // Both take their own reference.
    CosObj(IQZS_Object* object) noexcept : object_(object) {}
    CosObj(ComPtr<IQZS_Object> object) noexcept : object_(std::move(object)) {}

    IQZS_Object* get() const noexcept { return object_.get(); }
    const ComPtr<IQZS_Object>& ptr() const noexcept { return object_; }
    // A handle goes wherever a ComPtr<IQZS_Object> is kept.
    operator const ComPtr<IQZS_Object>&() const noexcept { return object_; }
    // Host calls the handle does not wrap; raises _com_error(E_POINTER) when absent.
    IQZS_Object* operator->() const { return object_.operator->(); }
    explicit operator bool() const noexcept { return bool(object_); }
    friend bool operator==(const CosObj& a, std::nullptr_t) noexcept { return !a.object_; }

    // The QZS_ObjectType; QZS_NULL when absent.
    int Type() const;
    // The same, with QZS_NULL also when the host cannot answer.
    int TypeOrAbsent() const noexcept;
    bool IsName() const { return Type() == QZS_NAME; }
    bool IsString() const { return Type() == QZS_STRING; }
    bool IsArray() const { return Type() == QZS_ARRAY; }
    bool IsDictionary() const { return Type() == QZS_DICTIONARY; }
    bool IsStream() const { return Type() == QZS_STREAM; }
    // A dictionary or a stream: the objects that answer key lookups.
    bool HasDictionary() const;
    // Whether the object has its own object number (false when absent).
    bool IsIndirect() const;

    // The value under key (references resolved); absent when the key is missing or the handle
    // is absent.  On a present object that is not a dictionary or a stream the host fails.
    CosObj Key(ATOM32 key) const;
    CosObj Key(const char* name) const;
    // As Key, but absent (no host call) for anything but a dictionary or a stream.
    CosObj KeyIfDict(ATOM32 key) const;
    // As Key, but absent also when the host call fails.
    CosObj KeyOrAbsent(ATOM32 key) const noexcept;
    bool HasKey(ATOM32 key) const { return bool(Key(key)); }

    // Items of an array or entries of a dictionary; 0 when absent.
    int Count() const;
    // Array item or dictionary entry index (references resolved); absent when the handle is.
    CosObj Item(int index) const;

    // The atom of a name object; 0 for any other object.
    ATOM32 Name() const;
    // The text of a name object; empty for any other object.
    std::u16string NameText() const;
    // The text of a string (text-string decoding) or of a name; empty for any other object.
    std::u16string Text() const;

private:
    ComPtr<IQZS_Object> object_;
};
