// The WebAssembly module's entry points: bytes in, the result layer's
// columns and texts out. The host (lib/wasm/) writes a manifest's bytes into
// memory the module gives it, asks for the parse, reads the outcome at the
// fixed offsets below, then releases it. One call at a time per instance.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// What one parse left for the host, 32-bit words at fixed offsets (addresses
// and sizes in the module's memory).
struct VmpOutcome {
  uint32_t failed;  // 1: the parse failed, `message` says why
  uint32_t message;
  uint32_t message_size;
  uint32_t doubles;  // f64 column
  uint32_t double_count;
  uint32_t words;  // u32 column
  uint32_t word_count;
  uint32_t text_bytes;  // every text, back to back
  uint32_t text_size;
  uint32_t text_ends;  // u64 per text: its end, and its flags in the top bits
  uint32_t text_count;
  uint32_t refusal;  // why the host cannot hold the tree, once asked
  uint32_t refusal_size;
  // The chunk lookup as a JSON object text (see result/lookup_text.hpp), when
  // asked for and there is a chunk list; 0 and 0 otherwise.
  uint32_t lookup_text;
  uint32_t lookup_size;
};

// Room for `size` input bytes, or 0 when the module's memory cannot grow to
// hold them.
uint8_t* vmp_input(size_t size);
// Parses the bytes written to the last vmp_input and lays the result out,
// with the lookup's text when `with_lookup` is 1; the input is released.
const VmpOutcome* vmp_parse(uint32_t with_lookup);
// Whether the tree fits a host whose heap has `heap_room` bytes free
// (negative: it cannot say): 0, or 1 with `refusal` set.
uint32_t vmp_refuse(double heap_room);
// The estimated heap cost of the laid-out tree, for a host that builds it
// elsewhere and so judges it against that heap (0 without a tree).
double vmp_heap_estimate();
// Whether a tree of `estimate` bytes fits a heap with `heap_room` bytes free:
// null, or the outcome with the refusal's text at `refusal` (released by
// vmp_release). Needs no parse.
const VmpOutcome* vmp_refuse_estimate(double estimate, double heap_room);
// The extent of a binary manifest whose first bytes were written to the last
// vmp_input (UINT64_MAX, as a double, when they are too few to say).
double vmp_binary_extent();
// Releases the outcome and everything of the call.
void vmp_release();
// 1 when the last trap was an allocation that failed (and clears it).
uint32_t vmp_allocation_failed();
}
