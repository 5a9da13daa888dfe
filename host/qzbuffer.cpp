// qzbuffer.cpp - the host's transfer buffer: a view of memory that its
// owner attaches and detaches. The buffer never copies the bytes and never
// frees attached memory (it cannot know how that memory was made).
#include <new>

#include "iqzfile.h"
#include "qzobject.h"

namespace qzhost {
namespace {

class QZBuffer final : public RefCounted<QZBuffer, IQZBuffer> {
public:
    static constexpr const QZGUID& kInterfaceId = kIID_IQZBuffer;

    QZRESULT QZ_STDCALL Attach(void* memory, uint32_t length) override {
        if (memory == nullptr && length != 0) return QZ_E_POINTER;
        m_memory = memory;
        m_length = length;
        return QZ_S_OK;
    }
    QZRESULT QZ_STDCALL GetPointer(void** memory) override {
        if (memory == nullptr) return QZ_E_POINTER;
        *memory = m_memory;
        return QZ_S_OK;
    }
    QZRESULT QZ_STDCALL GetLength(uint32_t* length) override {
        if (length == nullptr) return QZ_E_POINTER;
        *length = m_length;
        return QZ_S_OK;
    }
    QZRESULT QZ_STDCALL Detach(uint32_t* length) override {
        if (length != nullptr) *length = m_length;
        m_memory = nullptr;
        m_length = 0;
        return QZ_S_OK;
    }

private:
    void* m_memory = nullptr;
    uint32_t m_length = 0;
};

}  // namespace
}  // namespace qzhost

int Util::Data::CreateQZBuffer(IQZBuffer** buffer) {
    if (buffer == nullptr) return QZ_E_POINTER;
    IQZBuffer* made = new (std::nothrow) qzhost::QZBuffer();
    if (made == nullptr) return QZ_E_OUTOFMEMORY;
    *buffer = made;
    return QZ_S_OK;
}
