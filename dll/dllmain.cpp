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

extern "C" DWORD utilgif_c_tls_index;  // utilgif_c.cpp

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        utilgif_c_tls_index = TlsAlloc();  // TLS_OUT_OF_INDEXES: no reasons kept, calls still work
    } else if (reason == DLL_PROCESS_DETACH && utilgif_c_tls_index != TLS_OUT_OF_INDEXES) {
        TlsFree(utilgif_c_tls_index);
        utilgif_c_tls_index = TLS_OUT_OF_INDEXES;
    }
    return TRUE;
}
#endif
