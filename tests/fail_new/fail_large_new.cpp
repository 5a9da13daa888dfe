// fail_large_new.cpp - linked into a copy of the tool for the tests: with
// UTILGIF_LARGE_ALLOWED=N in the environment, the first N allocations of
// 64 KiB or more through operator new succeed and every later one fails,
// as memory that runs out partway would. Without the variable nothing fails.
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kLarge = 64 * 1024;

long Allowed() {
    const char* text = std::getenv("UTILGIF_LARGE_ALLOWED");
    return text ? std::strtol(text, nullptr, 10) : -1;
}

// Both false and 0 until this library's initializers run: nothing fails
// before then.
long g_left = Allowed();
bool g_armed = g_left >= 0;

bool Refuse(std::size_t size) {
    return size >= kLarge && g_armed && __atomic_fetch_sub(&g_left, 1, __ATOMIC_RELAXED) <= 0;
}

void* Allocate(std::size_t size, std::size_t alignment) {
    if (Refuse(size)) return nullptr;
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
    if (void* p = Allocate(size, alignment)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return AllocateOrThrow(size, std::size_t(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, 0); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
