#include "wasm/exports.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "lib.hpp"
#include "result/columns.hpp"
#include "result/lookup_text.hpp"
#include "types/header.hpp"
#include "wasm/outcome.hpp"

namespace {

using vorlen_manifests_parser::Manifest;
using vorlen_manifests_parser::Result;
namespace result = vorlen_manifests_parser::result;
namespace wasm = vorlen_manifests_parser::wasm;
using wasm::address;

// The one call in flight. The module is single-threaded and the host never
// starts a call before releasing the last.
struct Call {
  uint8_t* input = nullptr;
  size_t input_size = 0;
  std::string message;
  std::optional<result::Columns> columns;
  std::string refusal;
  // malloc'd: without room for it the host makes the lookup itself.
  char* lookup_text = nullptr;
  VmpOutcome outcome{};
};
Call g_call;

void release_input() {
  std::free(g_call.input);
  g_call.input = nullptr;
  g_call.input_size = 0;
}

}  // namespace

#define VMP_EXPORT(name) __attribute__((export_name(#name)))

extern "C" {

VMP_EXPORT(vmp_input) uint8_t* vmp_input(size_t size) {
  vmp_release();
  // malloc, not new: a refusal here is an outcome, not a trap.
  g_call.input = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  g_call.input_size = g_call.input != nullptr ? size : 0;
  return g_call.input;
}

VMP_EXPORT(vmp_parse) const VmpOutcome* vmp_parse(uint32_t with_lookup) {
  VmpOutcome& o = g_call.outcome;
  o = VmpOutcome{};
  {
    // The records view the input, so it outlives them; the columns copy
    // every text they need.
    Result<Manifest> parsed = vorlen_manifests_parser::parse_manifest(
        vorlen_manifests_parser::support::Bytes(g_call.input, g_call.input_size));
    if (!parsed.ok()) {
      g_call.message = std::move(parsed).error().text();
      o.failed = 1;
      o.message = address(g_call.message.data());
      o.message_size = static_cast<uint32_t>(g_call.message.size());
    } else {
      g_call.columns = result::lay_out(parsed.value());
      const auto& chunks = parsed.value().chunk_list;
      if (with_lookup == 1 && chunks) {
        const size_t size = result::lookup_text_size(*chunks);
        // Past the host's longest string the host makes the lookup itself.
        if (size <= result::kLongestHostString)
          g_call.lookup_text = static_cast<char*>(std::malloc(size));
        if (g_call.lookup_text != nullptr) {
          result::write_lookup_text(*chunks, g_call.lookup_text);
          o.lookup_text = address(g_call.lookup_text);
          o.lookup_size = static_cast<uint32_t>(size);
        }
      }
    }
  }
  release_input();
  if (g_call.columns) wasm::point_at(o, *g_call.columns);
  return &o;
}

VMP_EXPORT(vmp_refuse) uint32_t vmp_refuse(double heap_room) {
  if (!g_call.columns) return 0;
  g_call.refusal = result::text_refusal(*g_call.columns);
  if (g_call.refusal.empty()) g_call.refusal = result::heap_refusal(*g_call.columns, heap_room);
  g_call.outcome.refusal = address(g_call.refusal.data());
  g_call.outcome.refusal_size = static_cast<uint32_t>(g_call.refusal.size());
  return g_call.refusal.empty() ? 0 : 1;
}

VMP_EXPORT(vmp_heap_estimate) double vmp_heap_estimate() {
  return g_call.columns ? static_cast<double>(g_call.columns->heap_estimate) : 0;
}

VMP_EXPORT(vmp_refuse_estimate)
const VmpOutcome* vmp_refuse_estimate(double estimate, double heap_room) {
  result::Columns sized;
  sized.heap_estimate = static_cast<uint64_t>(estimate);
  g_call.refusal = result::heap_refusal(sized, heap_room);
  if (g_call.refusal.empty()) return nullptr;
  g_call.outcome = VmpOutcome{};
  g_call.outcome.refusal = address(g_call.refusal.data());
  g_call.outcome.refusal_size = static_cast<uint32_t>(g_call.refusal.size());
  return &g_call.outcome;
}

// How far into a binary input the parse can ever look, from the input's
// first bytes (at the last vmp_input), for the host's file reads; a double,
// the extent may exceed 32 bits.
VMP_EXPORT(vmp_binary_extent) double vmp_binary_extent() {
  const uint64_t extent = vorlen_manifests_parser::types::binary_extent(
      vorlen_manifests_parser::support::Bytes(g_call.input, g_call.input_size));
  return static_cast<double>(extent);
}

VMP_EXPORT(vmp_release) void vmp_release() {
  release_input();
  std::string().swap(g_call.message);
  std::string().swap(g_call.refusal);
  g_call.columns.reset();
  std::free(g_call.lookup_text);
  g_call.lookup_text = nullptr;
  g_call.outcome = VmpOutcome{};
}

}  // extern "C"
