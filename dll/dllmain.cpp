// dllmain.cpp - the entry point of the Windows DLL. It does no work of its
// own: thread attach and detach notifications are turned off, and loading
// always succeeds. Other platforms have no entry point.
#ifdef _WIN32
#include <windows.h>

// DisableThreadLibraryCalls refuses a DLL that has a thread storage directory.
// The runtime's start-up code asks for this callback of thread storage
// initializers (and, when it is missing, brings in its own and the directory
// with it); the DLL has no thread-local variables of its own, so there is
// nothing to run, and the linker then writes no directory.
extern "C" const PIMAGE_TLS_CALLBACK __dyn_tls_init_callback = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}
#endif
