// Allocation without exceptions: every failure is marked for the host before
// the module traps, so that the host can tell "out of memory" from any other
// trap. The host discards the instance after a trap and makes a new one.
#include <cstdlib>
#include <new>

#include "support/threads.hpp"
#include "wasm/exports.hpp"

namespace {

volatile uint32_t g_allocation_failed = 0;

void* allocate(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) vorlen_manifests_parser::support::allocation_failed();
  return p;
}

void* allocate_aligned(size_t size, std::align_val_t align) {
  const size_t a = static_cast<size_t>(align);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const size_t rounded = (size + a - 1) / a * a;
  void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded);
  if (p == nullptr) vorlen_manifests_parser::support::allocation_failed();
  return p;
}

}  // namespace

namespace vorlen_manifests_parser::support {

void allocation_failed() {
  g_allocation_failed = 1;
  __builtin_trap();
}

}  // namespace vorlen_manifests_parser::support

extern "C" __attribute__((export_name("vmp_allocation_failed"))) uint32_t vmp_allocation_failed() {
  const uint32_t failed = g_allocation_failed;
  g_allocation_failed = 0;
  return failed;
}

void* operator new(size_t size) {
  return allocate(size);
}
void* operator new[](size_t size) {
  return allocate(size);
}
void* operator new(size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void* operator new[](size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
  std::free(p);
}
