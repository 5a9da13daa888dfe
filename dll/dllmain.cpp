// dllmain.cpp - the entry point of the Windows DLL. Thread attach and detach
// notifications are turned off, and loading always succeeds. Its one piece of
// work is the C interface's per-thread slot for the last failure: a TLS index
// of the system's, taken when the DLL is loaded and given back when it is
// unloaded (a thread's value is a plain number, so nothing else is left to
// free). Other platforms have no entry point.
#ifdef _WIN32
#include <windows.h>

// DisableThreadLibraryCalls refuses a DLL that has a thread storage directory.
// The runtime's start-up code asks for this callback of thread storage
// initializers (and, when it is missing, brings in its own and the directory
// with it); the DLL has no thread-local variables of its own, so there is
// nothing to run, and the linker then writes no directory.
extern "C" const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback = nullptr;

#include <cstdint>

namespace {
// The C interface's slot: TLS_OUT_OF_INDEXES when none could be had (the
// calls still work; no reason is kept).
DWORD tlsIndex = TLS_OUT_OF_INDEXES;
}  // namespace

// For utilgif_c.cpp: the calling thread's last reason, 0 when none is kept.
// TlsGetValue clears the thread's last error; the host's is kept.
int32_t UtilgifCLastReason() {
    if (tlsIndex == TLS_OUT_OF_INDEXES) return 0;
    const DWORD error = GetLastError();
    const auto value = static_cast<int32_t>(reinterpret_cast<intptr_t>(TlsGetValue(tlsIndex)));
    SetLastError(error);
    return value;
}
void UtilgifCSetLastReason(int32_t reason) {
    if (tlsIndex != TLS_OUT_OF_INDEXES) TlsSetValue(tlsIndex, reinterpret_cast<void*>(static_cast<intptr_t>(reason)));
}

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        tlsIndex = TlsAlloc();
    } else if (reason == DLL_PROCESS_DETACH && tlsIndex != TLS_OUT_OF_INDEXES) {
        TlsFree(tlsIndex);
        tlsIndex = TLS_OUT_OF_INDEXES;
    }
    return TRUE;
}
#endif
