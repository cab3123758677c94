/*
 * Implements the objects behind the "AUX" extension and the library object that hands them out.
 * The creating methods check the out pointer, set it to null and then do the work that can throw
 * inside HostCall, so a failed call leaves null behind. The message log and the math object are
 * made once and shared: their getters add a reference to the same object. The log and the integer
 * sets lock a mutex of their own, while memory blocks have no lock.
 */
#include "standalone/app/AuxLibrary.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/bstr.h"
#include "platform/coclass.h"
#include "standalone/app/Cab.h"
#include "standalone/app/FileSystem.h"
#include "standalone/app/Progress.h"
#include "standalone/common/Boundary.h"

QZ_DECLARE_IID(qzhost::HostMessageLog, "0E4B7D19-6A2C-4F85-9C3E-D1A85F2B7C60");

namespace qzhost
{
namespace
{

// A growable byte buffer that starts as size zero bytes. Append adds after those bytes and does
// not fill them: a block made with size 4 holds 7 bytes after 3 are appended.
class MemBlock final : public cCoClassUnknownT<MemBlock, IMemBlock>
{
public:
    explicit MemBlock(std::size_t size) : data_(size, 0) {}

    HRESULT Append(const void* data, std::size_t count) override
    {
        if (count == 0) return S_OK;
        if (!data) return E_POINTER;
        return HostCall([&] {
            // Compared by subtraction because data_.size() + count could wrap round and pass the
            // test.
            if (count > data_.max_size() - data_.size()) throw std::bad_alloc();
            const auto* p = static_cast<const std::uint8_t*>(data);
            // data may point into this block (GetData); insert copes with that only when no
            // reallocation happens, so copy through a temporary when it would.
            if (p >= data_.data() && p < data_.data() + data_.size()) {
                std::vector<std::uint8_t> tmp(p, p + count);
                data_.insert(data_.end(), tmp.begin(), tmp.end());
            } else {
                data_.insert(data_.end(), p, p + count);
            }
        });
    }
    // Gives the live storage, not a copy. An Append that has to grow the buffer moves it, so fetch
    // the pointer again after appending.
    HRESULT GetData(BYTE** data) override
    {
        if (!data) return E_POINTER;
        *data = data_.data();
        return S_OK;
    }
    HRESULT GetSize(std::size_t* size) override
    {
        if (!size) return E_POINTER;
        *size = data_.size();
        return S_OK;
    }
    HRESULT Read(std::size_t offset, void* buffer, std::size_t count, std::size_t* read) override
    {
        // Cleared first so that the early returns below also report zero bytes.
        if (read) *read = 0;
        if (!buffer && count) return E_POINTER;
        // An offset at or past the end is not an error. Testing it here also keeps the subtraction
        // below from wrapping. In a 10-byte block, offset 8 with count 4 copies 2 bytes and
        // returns S_FALSE; offset 10 copies none.
        if (offset >= data_.size()) return S_FALSE;
        std::size_t n = std::min(count, data_.size() - offset);
        std::memcpy(buffer, data_.data() + offset, n);
        if (read) *read = n;
        return n < count ? S_FALSE : S_OK;
    }

private:
    std::vector<std::uint8_t> data_;
};

// Distinct non-negative integers in ascending order. Adding 7, 3 and 7 again gives a count of 2,
// with 3 at index 0.
class IntSet final : public cCoClassUnknownT<IntSet, IAUX_IntSet>
{
public:
    HRESULT Add(LONG value, LONG) override
    {
        if (value < 0) return E_INVALIDARG;
        return HostCall([&] {
            std::lock_guard l(m_);
            values_.insert(value);
        });
    }
    HRESULT GetCount(LONG* count) override
    {
        if (!count) return E_POINTER;
        std::lock_guard l(m_);
        *count = LONG(values_.size());
        return S_OK;
    }
    // The index is a position in ascending order, so an Add between two calls can shift it. The
    // set is walked from its start, which makes high indexes slower.
    HRESULT GetItem(LONG index, LONG* value) override
    {
        if (!value) return E_POINTER;
        std::lock_guard l(m_);
        if (index < 0 || std::size_t(index) >= values_.size()) return E_INVALIDARG;
        *value = *std::next(values_.begin(), index);
        return S_OK;
    }
    HRESULT Contains(LONG value, VARIANT_BOOL* contains) override
    {
        if (!contains) return E_POINTER;
        std::lock_guard l(m_);
        *contains = ToVariantBool(values_.count(value) != 0);
        return S_OK;
    }

private:
    std::mutex m_;
    std::set<LONG> values_;
};

class Math final : public cCoClassUnknownT<Math, IAUX_Math>
{
public:
    HRESULT ScaleMatrix(const double* m, double sx, double sy, double* result) override
    {
        if (!m || !result) return E_POINTER;
        // [sx 0 0 sy 0 0] x [a b c d e f]: the scale rows multiply the first two rows.
        double r[6] = {sx * m[0], sx * m[1], sy * m[2], sy * m[3], m[4], m[5]};
        // The result is built in r first, so m and result may be the same array. With sx 2 and sy
        // 3, [1 0 0 1 5 7] becomes [2 0 0 3 5 7]: the translation stays as it was.
        std::memcpy(result, r, sizeof r);
        return S_OK;
    }
};

class MessageLog final : public cCoClassUnknownT<MessageLog, HostMessageLog>
{
public:
    explicit MessageLog(int fd) : fd_(fd) {}

    void* FindExtraInterface(REFIID riid) noexcept
    {
        // The class is declared with HostMessageLog as its interface, so the id of the base
        // IAUX_MessageLog is matched here and leads to the same object.
        return riid == qz::iid_of<IAUX_MessageLog>() ? static_cast<IAUX_MessageLog*>(this)
                                                     : nullptr;
    }

    HRESULT AddMessage(LONG type, LPCOLESTR text, LONG, LONG) override
    {
        return HostCall([&] {
            LoggedMessage m{type, qz::Utf16ToUtf8(text ? text : u"")};
            // Held over both the write and the push, so lines from several threads do not mix and
            // the echoed order is the stored order.
            std::lock_guard l(m_);
            if (echo_) {
                const char* label = type == AUX_MSG_ERROR     ? "error: "
                                    : type == AUX_MSG_WARNING ? "warning: "
                                                              : "note: ";
                std::string line = label + m.text + "\n";
                std::size_t done = 0;
                // write may take only part of the line, so the loop goes on from what was done and
                // retries when a signal interrupts it.
                while (done < line.size()) {
                    ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break; // the copy in memory is kept either way
                    done += std::size_t(n);
                }
            }
            messages_.push_back(std::move(m));
        });
    }

    std::vector<LoggedMessage> Messages() const override
    {
        std::lock_guard l(m_);
        return messages_;
    }
    void Clear() override
    {
        std::lock_guard l(m_);
        messages_.clear();
    }
    void SetEcho(bool echo) override
    {
        std::lock_guard l(m_);
        echo_ = echo;
    }

private:
    // Borrowed: the log does not close it, so it must stay open while messages are echoed.
    const int fd_;
    mutable std::mutex m_;
    bool echo_ = true;
    std::vector<LoggedMessage> messages_;
};

// Hands the reference p holds to the caller without adding another; out must not be null.
template <class T> HRESULT Give(ComPtr<T> p, T** out)
{
    *out = p.Detach();
    return S_OK;
}

class AuxLibrary final : public cCoClassUnknownT<AuxLibrary, IAUX_Library>
{
public:
    explicit AuxLibrary(ComPtr<HostMessageLog> log)
        : log_(std::move(log)), math_(MakeCom<Math, IAUX_Math>())
    {
    }

    HRESULT CreateMemBlock(std::size_t size, IMemBlock** block) override
    {
        if (!block) return E_POINTER;
        *block = nullptr;
        return HostCall([&] { return Give(MakeCom<MemBlock, IMemBlock>(size), block); });
    }
    HRESULT CreateCabFromTemplate(const void* xml, std::size_t size, LPCOLESTR rootId,
                                  IAUX_Cab** cab) override
    {
        if (!cab) return E_POINTER;
        *cab = nullptr;
        return HostCall([&] {
            // Null bytes are accepted only with size 0, which goes on to the parser as an empty
            // document.
            if (!xml && size) throw HostError(E_POINTER, "template bytes missing");
            std::string_view doc(static_cast<const char*>(xml), size);
            // The qzhost:: prefix is needed because this method's own name hides the free
            // function.
            return Give(qzhost::CreateCabFromTemplate(doc, rootId ? rootId : u""), cab);
        });
    }
    HRESULT CreateCab(IAUX_Cab** cab) override
    {
        if (!cab) return E_POINTER;
        *cab = nullptr;
        return HostCall([&] { return Give(CreateEmptyCab(), cab); });
    }
    HRESULT CreateFileObject(LPCOLESTR path, IUnknown** file) override
    {
        if (!file) return E_POINTER;
        *file = nullptr;
        return HostCall([&] {
            auto p = CreatePathObject(qz::Utf16ToUtf8(path ? path : u""));
            *file = p.Detach();
        });
    }
    HRESULT CreateSubProgress(IProgressMon* parent, double weight, IProgressMon** sub) override
    {
        if (!sub) return E_POINTER;
        *sub = nullptr;
        return HostCall([&] { return Give(qzhost::CreateSubProgress(parent, weight), sub); });
    }
    HRESULT CreateIntSet(LONG, IAUX_IntSet** set) override
    {
        if (!set) return E_POINTER;
        *set = nullptr;
        return HostCall([&] { return Give(MakeCom<IntSet, IAUX_IntSet>(), set); });
    }
    HRESULT GetMessageLog(IAUX_MessageLog** log) override
    {
        if (!log) return E_POINTER;
        *log = log_.get();
        // A library made without a log answers S_OK with null, so callers must test the pointer as
        // well as the result.
        if (*log) (*log)->AddRef();
        return S_OK;
    }
    HRESULT GetMath(IAUX_Math** math) override
    {
        if (!math) return E_POINTER;
        *math = math_.get();
        (*math)->AddRef();
        return S_OK;
    }
    HRESULT IsCancelCode(HRESULT code, VARIANT_BOOL* isCancel) override
    {
        if (!isCancel) return E_POINTER;
        *isCancel = ToVariantBool(code == E_CANCELLED || code == E_ABORT);
        return S_OK;
    }

private:
    ComPtr<HostMessageLog> log_;
    ComPtr<IAUX_Math> math_;
};

} // namespace

ComPtr<HostMessageLog> CreateMessageLog(int outputFd)
{
    return MakeCom<MessageLog, HostMessageLog>(outputFd);
}

ComPtr<IAUX_Library> CreateAuxLibrary(ComPtr<HostMessageLog> log)
{
    return MakeCom<AuxLibrary, IAUX_Library>(std::move(log));
}

} // namespace qzhost
