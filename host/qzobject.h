// qzobject.h - the reference count and interface lookup shared by the host
// library's COM-style objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "iqzfile.h"

namespace qzhost {

inline bool SameGuid(const QZGUID& a, const QZGUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Implements IQZUnknown for Interface: one reference at birth; the last
// Release deletes the object (Derived's destructor does its final work).
template <class Derived, class Interface>
class RefCounted : public Interface {
public:
    QZRESULT QZ_STDCALL QueryInterface(const QZGUID& iid, void** object) override {
        if (object == nullptr) return QZ_E_POINTER;
        *object = nullptr;
        if (!SameGuid(iid, kIID_IQZUnknown) && !SameGuid(iid, Derived::kInterfaceId)) return QZ_E_NOINTERFACE;
        AddRef();
        *object = static_cast<Interface*>(this);
        return QZ_S_OK;
    }
    uint32_t QZ_STDCALL AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    uint32_t QZ_STDCALL Release() override {
        const uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;

private:
    std::atomic<uint32_t> m_refs{1};
};

}  // namespace qzhost
