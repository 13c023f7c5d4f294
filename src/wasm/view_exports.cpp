// The module's entry points for manifest views: a parsed Manifest kept in the
// module's memory behind an address the host holds, and the pieces of its
// result laid out on request. The host (lib/wasm/view.js) writes a call's
// arguments into memory the module gives it, reads what the call left at the
// outcome's fixed offsets, then releases it. One call at a time.
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib.hpp"
#include "result/columns.hpp"
#include "result/ranges.hpp"
#include "view/name_index.hpp"
#include "view/walks.hpp"
#include "wasm/exports.hpp"
#include "wasm/outcome.hpp"

namespace {

namespace vmp = vorlen_manifests_parser;
using vmp::Manifest;
using vmp::Result;
namespace result = vmp::result;
namespace view = vmp::view;
namespace wasm = vmp::wasm;
using wasm::address;

struct WasmView {
  Manifest manifest;
  view::NameIndex names;
  // The buffers of the last file laid out alone, kept for the next.
  result::Columns scratch;
};

// The words a tool's walk hands back: up to three arrays (address and
// length) and one number.
struct VmpViewOut {
  uint32_t a;
  uint32_t a_count;
  uint32_t b;
  uint32_t b_count;
  uint32_t c;
  uint32_t c_count;
  double value;
};

struct ViewCall {
  std::vector<uint8_t> input;
  std::string message;
  // Arguments the host writes: positions, names. Words, so positions align.
  std::vector<uint32_t> arguments;
  std::vector<uint32_t> more_arguments;
  // What a call laid out, unless it used the view's own scratch.
  result::Columns piece;
  std::string refusal;
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> words;
  std::optional<view::Tally> tally;
  std::string texts;
  VmpOutcome outcome{};
  VmpViewOut out{};
};
ViewCall g_view;

WasmView& of(uint32_t v) {
  return *reinterpret_cast<WasmView*>(static_cast<uintptr_t>(v));
}

const vmp::model::FileColumns& files(uint32_t v) {
  return view::files_of(of(v).manifest);
}

size_t chunk_count(const Manifest& m) {
  return m.chunk_list ? m.chunk_list->elements.size() : 0;
}

const VmpOutcome* piece_outcome(const result::Columns& c) {
  VmpOutcome& o = g_view.outcome;
  o = VmpOutcome{};
  wasm::point_at(o, c);
  return &o;
}

const VmpOutcome* piece(result::Columns&& c) {
  g_view.piece = std::move(c);
  return piece_outcome(g_view.piece);
}

std::span<const uint32_t> arguments(uint32_t count) {
  return {g_view.arguments.data(), count};
}

template <class V>
size_t held(const V& v) {
  return v.capacity() * sizeof(v[0]);
}

}  // namespace

#define VMP_EXPORT(name) __attribute__((export_name(#name)))

extern "C" {

// Room for `size` bytes of a view's source; the view takes them over.
VMP_EXPORT(vmp_view_input) uint8_t* vmp_view_input(size_t size) {
  g_view.input.assign(size, 0);
  return g_view.input.data();
}

// Room for `count` words of arguments: the first list, or (`second`) the
// second.
VMP_EXPORT(vmp_view_arguments) uint32_t* vmp_view_arguments(size_t count, uint32_t second) {
  std::vector<uint32_t>& into = second != 0 ? g_view.more_arguments : g_view.arguments;
  into.assign(count == 0 ? 1 : count, 0);
  return into.data();
}

// Parses the source written to vmp_view_input into a view: its address, or 0
// with the failure's text in the outcome's message.
VMP_EXPORT(vmp_view_open) uint32_t vmp_view_open() {
  Result<Manifest> parsed = vmp::parse_manifest(std::move(g_view.input));
  std::vector<uint8_t>().swap(g_view.input);
  if (!parsed.ok()) {
    g_view.message = std::move(parsed).error().text();
    g_view.outcome = VmpOutcome{};
    g_view.outcome.failed = 1;
    g_view.outcome.message = address(g_view.message.data());
    g_view.outcome.message_size = static_cast<uint32_t>(g_view.message.size());
    return 0;
  }
  auto* v = new WasmView{};
  v->manifest = std::move(parsed).value();
  return address(v);
}

VMP_EXPORT(vmp_view_outcome) const VmpOutcome* vmp_view_outcome() {
  return &g_view.outcome;
}

VMP_EXPORT(vmp_view_close) void vmp_view_close(uint32_t v) {
  delete &of(v);
}

// About how many bytes the view holds in the module's memory.
VMP_EXPORT(vmp_view_bytes) double vmp_view_bytes(uint32_t v) {
  const WasmView& s = of(v);
  const Manifest& m = s.manifest;
  size_t n = sizeof(WasmView) + m.bytes.payload.capacity() + m.bytes.input.capacity() +
             m.bytes.parts.capacity() + m.bytes.files.capacity() + s.names.bytes();
  for (const std::string& t : m.bytes.texts) n += t.capacity() + sizeof(std::string);
  if (m.chunk_list) n += held(m.chunk_list->elements) + 24 * m.chunk_list->elements.size();
  const vmp::model::FileColumns& f = view::files_of(m);
  n += held(f.filenames) + held(f.symlink_targets) + held(f.tag_ends) + held(f.tag_storage) +
       held(f.part_starts) + held(f.part_ends) + held(f.part_entries) + held(f.file_sizes) +
       held(f.mime_types);
  return static_cast<double>(n);
}

VMP_EXPORT(vmp_view_file_count) double vmp_view_file_count(uint32_t v) {
  return static_cast<double>(files(v).size());
}

VMP_EXPORT(vmp_view_chunk_count) double vmp_view_chunk_count(uint32_t v) {
  return static_cast<double>(chunk_count(of(v).manifest));
}

VMP_EXPORT(vmp_view_head) const VmpOutcome* vmp_view_head(uint32_t v) {
  return piece(result::lay_out_head(of(v).manifest, std::move(g_view.piece)));
}

VMP_EXPORT(vmp_view_files)
const VmpOutcome* vmp_view_files(uint32_t v, uint32_t from, uint32_t to) {
  return piece(result::lay_out_files(of(v).manifest, from, to, std::move(g_view.piece)));
}

// The files at the `count` positions written as arguments (each checked by
// the host).
VMP_EXPORT(vmp_view_files_at) const VmpOutcome* vmp_view_files_at(uint32_t v, uint32_t count) {
  return piece(result::lay_out_files_at(of(v).manifest, arguments(count), std::move(g_view.piece)));
}

// File `i` alone, in the view's own buffers.
VMP_EXPORT(vmp_view_file_alone) const VmpOutcome* vmp_view_file_alone(uint32_t v, uint32_t i) {
  WasmView& s = of(v);
  s.scratch = result::lay_out_files(s.manifest, i, size_t{i} + 1, std::move(s.scratch));
  return piece_outcome(s.scratch);
}

// Every chunk (`count` ~0u), or those at the positions written as arguments.
VMP_EXPORT(vmp_view_chunks) const VmpOutcome* vmp_view_chunks(uint32_t v, uint32_t count) {
  const Manifest& m = of(v).manifest;
  if (count == UINT32_MAX) return piece(result::lay_out_chunks(m, std::move(g_view.piece)));
  return piece(result::lay_out_chunks_at(m, arguments(count), std::move(g_view.piece)));
}

// The whole tree's layout, for toObject.
VMP_EXPORT(vmp_view_whole) const VmpOutcome* vmp_view_whole(uint32_t v) {
  return piece(result::lay_out(of(v).manifest, std::move(g_view.piece)));
}

// Whether the last laid-out piece fits a heap with `heap_room` bytes free:
// 0, or 1 with the refusal's text at the outcome's `refusal`.
VMP_EXPORT(vmp_view_refuse) uint32_t vmp_view_refuse(double heap_room) {
  g_view.refusal = result::text_refusal(g_view.piece);
  if (g_view.refusal.empty() && heap_room >= 0) {
    g_view.refusal = result::heap_refusal(g_view.piece, heap_room);
  }
  g_view.outcome.refusal = address(g_view.refusal.data());
  g_view.outcome.refusal_size = static_cast<uint32_t>(g_view.refusal.size());
  return g_view.refusal.empty() ? 0 : 1;
}

// The name (UTF-8, `size` bytes at the arguments) of the first file of that
// name: its index, or -1. The index is made on first use.
VMP_EXPORT(vmp_view_find_file) double vmp_view_find_file(uint32_t v, uint32_t size) {
  WasmView& s = of(v);
  const vmp::model::FileColumns& f = view::files_of(s.manifest);
  if (!s.names.built()) s.names.build(f);
  const std::string_view name(reinterpret_cast<const char*>(g_view.arguments.data()), size);
  const std::optional<uint32_t> at = s.names.find(f, name);
  return at ? static_cast<double>(*at) : -1;
}

VMP_EXPORT(vmp_view_find_chunk) double vmp_view_find_chunk(uint32_t v, uint32_t size) {
  const std::string_view text(reinterpret_cast<const char*>(g_view.arguments.data()), size);
  const std::optional<uint32_t> at = view::chunk_of_text(of(v).manifest, text);
  return at ? static_cast<double>(*at) : -1;
}

// Per file, 1 when it has no install tags or one of the `count` tags written
// as arguments (their UTF-8 bytes back to back, their ends in the second
// list): the out's `a` holds the file count of bytes.
VMP_EXPORT(vmp_view_tag_mask) const VmpViewOut* vmp_view_tag_mask(uint32_t v, uint32_t count) {
  std::unordered_set<std::string> tags;
  const char* bytes = reinterpret_cast<const char*>(g_view.arguments.data());
  uint32_t begin = 0;
  for (uint32_t k = 0; k < count; ++k) {
    const uint32_t end = g_view.more_arguments[k];
    tags.emplace(bytes + begin, end - begin);
    begin = end;
  }
  const vmp::model::FileColumns& f = files(v);
  g_view.bytes.assign(f.size() == 0 ? 1 : f.size(), 0);
  view::tag_mask(f, tags, g_view.bytes.data());
  g_view.out = VmpViewOut{};
  g_view.out.a = address(g_view.bytes.data());
  g_view.out.a_count = static_cast<uint32_t>(f.size());
  return &g_view.out;
}

// The names of the files at the `count` positions written as arguments, or
// of every file (`all`), as a piece of texts only.
VMP_EXPORT(vmp_view_file_names)
const VmpOutcome* vmp_view_file_names(uint32_t v, uint32_t count, uint32_t all) {
  const vmp::model::FileColumns& f = files(v);
  result::Columns names = std::move(g_view.piece);
  names.doubles.clear();
  names.words.clear();
  names.text_bytes.clear();
  names.text_ends.clear();
  const size_t n = all != 0 ? f.size() : count;
  names.text_ends.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    const size_t i = all != 0 ? k : g_view.arguments[k];
    const vmp::support::TextForm form = f.filenames[i].append_decoded(names.text_bytes);
    names.text_ends.push_back(names.text_bytes.size() |
                              (form == vmp::support::TextForm::Ascii ? 0 : result::kNotAscii));
  }
  return piece(std::move(names));
}

// planDownload's tally over the files at the `count` positions written as
// arguments (every file when `all`), with the chunk marks (one byte per
// chunk) written to the second list. Out: `a` the marks as changed, `b` the
// chunks taken, `c` the unknown GUIDs' texts (36 bytes each), `value` the
// files' size.
VMP_EXPORT(vmp_view_tally)
const VmpViewOut* vmp_view_tally(uint32_t v, uint32_t count, uint32_t all, uint32_t want) {
  const Manifest& m = of(v).manifest;
  uint8_t* marks = reinterpret_cast<uint8_t*>(g_view.more_arguments.data());
  g_view.tally = view::tally(m, all != 0 ? nullptr : g_view.arguments.data(),
                             all != 0 ? view::files_of(m).size() : count, marks, want);
  g_view.out = VmpViewOut{};
  g_view.out.a = address(marks);
  g_view.out.a_count = static_cast<uint32_t>(chunk_count(m));
  g_view.texts.clear();
  for (const vmp::model::Guid& g : g_view.tally->unknown) g.append_text(g_view.texts);
  g_view.out.b = address(g_view.tally->chunks.data());
  g_view.out.b_count = static_cast<uint32_t>(g_view.tally->chunks.size());
  g_view.out.c = address(g_view.texts.data());
  g_view.out.c_count = static_cast<uint32_t>(g_view.tally->unknown.size());
  g_view.out.value = g_view.tally->files_size;
  return &g_view.out;
}

// diffManifests' pairing of the old view's files at the first list's
// `old_count` positions with the new view's at the second list's: `a` the
// pairs (int32 each), `b` their states (a byte each).
VMP_EXPORT(vmp_view_diff_pairs)
const VmpViewOut* vmp_view_diff_pairs(uint32_t old_view, uint32_t new_view, uint32_t old_count,
                                      uint32_t new_count) {
  const std::span<const uint32_t> olds(g_view.arguments.data(), old_count);
  const std::span<const uint32_t> news(g_view.more_arguments.data(), new_count);
  g_view.words.assign(new_count == 0 ? 1 : new_count, 0);
  g_view.bytes.assign(new_count == 0 ? 1 : new_count, 0);
  view::pair_by_name(files(old_view), olds, files(new_view), news,
                     reinterpret_cast<int32_t*>(g_view.words.data()), g_view.bytes.data());
  g_view.out = VmpViewOut{};
  g_view.out.a = address(g_view.words.data());
  g_view.out.a_count = new_count;
  g_view.out.b = address(g_view.bytes.data());
  g_view.out.b_count = new_count;
  return &g_view.out;
}

// diffManifests' chunk marks of the new view, for its files at the first
// list's `fetching_count` positions against the old view's at the second
// list's: `a` a byte per chunk of the new view.
VMP_EXPORT(vmp_view_held_marks)
const VmpViewOut* vmp_view_held_marks(uint32_t new_view, uint32_t fetching_count, uint32_t old_view,
                                      uint32_t old_count) {
  const Manifest& nm = of(new_view).manifest;
  const size_t n = chunk_count(nm);
  g_view.bytes.assign(n == 0 ? 1 : n, 0);
  view::held_marks(
      nm, std::span<const uint32_t>(g_view.arguments.data(), fetching_count), of(old_view).manifest,
      std::span<const uint32_t>(g_view.more_arguments.data(), old_count), g_view.bytes.data());
  g_view.out = VmpViewOut{};
  g_view.out.a = address(g_view.bytes.data());
  g_view.out.a_count = static_cast<uint32_t>(n);
  return &g_view.out;
}

// Releases what the last call left (the views stay).
VMP_EXPORT(vmp_view_release) void vmp_view_release() {
  std::vector<uint8_t>().swap(g_view.input);
  std::string().swap(g_view.message);
  std::string().swap(g_view.refusal);
  std::vector<uint32_t>().swap(g_view.arguments);
  std::vector<uint32_t>().swap(g_view.more_arguments);
  g_view.piece = result::Columns{};
  std::vector<uint8_t>().swap(g_view.bytes);
  std::vector<uint32_t>().swap(g_view.words);
  g_view.tally.reset();
  std::string().swap(g_view.texts);
  g_view.outcome = VmpOutcome{};
  g_view.out = VmpViewOut{};
}

}  // extern "C"
