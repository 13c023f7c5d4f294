// A verify handle's entries, handed over before the run starts: a parse
// result's records in batches, or a view's files read from its columns.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/arguments.hpp"
#include "binding/result_objects.hpp"
#include "binding/verify_call.hpp"
#include "binding/view_state.hpp"
#include "binding/wrapped.hpp"
#include "result/columns.hpp"
#include "support/text.hpp"
#include "verify/install_names.hpp"

namespace vorlen_manifests_parser::binding {

namespace {

BindingResult<napi_value> number_value(napi_env env, double d) {
  napi_value v;
  VMP_CHECK(check(napi_create_double(env, d, &v), "Failed to create a number"));
  return v;
}

// The largest size a double holds exactly: the sizes come from JavaScript
// numbers, and anything above (or not whole) is no file's size.
constexpr double kLargestSize = 9007199254740992.0;
// The largest size a record shows as it is (a safe integer).
constexpr double kLargestShown = 9007199254740991.0;

// Kinds of handle.add's entries, and the flag of a name that holds a NUL
// (handed over empty, as the names are joined by NUL).
constexpr uint8_t kFile = 0;
constexpr uint8_t kLink = 1;
constexpr uint8_t kKnown = 2;
constexpr uint8_t kHasNul = 4;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A name checked and mapped (install_path): a known name joins the names
// never reported as extra, any other becomes the next entry.
void add_entry(VerifyCall& call, std::string_view name, bool has_nul, uint8_t kind, uint64_t size,
               const std::array<uint8_t, 20>& sha1, std::string target) {
  std::string path;
  const std::string_view refusal =
      has_nul ? std::string_view("contains a NUL") : verify::install_path(name, path);
  if (kind == kKnown) {
    if (refusal.empty()) call.known.push_back(std::move(path));
    return;
  }
  verify::Entry& e = call.entries.emplace_back();
  e.path = std::move(path);
  e.refusal = refusal;
  e.is_symlink = kind == kLink;
  e.size = e.is_symlink ? 0 : size;
  e.sha1 = sha1;
  if (e.is_symlink) {
    // A NUL cannot be in a link's target; such an entry can only mismatch.
    for (size_t at = target.find('\0'); at != std::string::npos; at = target.find('\0', at)) {
      target.replace(at, 1, "\xef\xbf\xbd");
    }
    e.symlink_target = std::move(target);
  }
  if (refusal.empty()) {
    call.files_total += 1;
    call.bytes_total += static_cast<double>(e.size);
  }
}

}  // namespace

BindingResult<VerifyCall*> call_of(napi_env env, napi_value self) {
  void* data = unwrap_as(env, self, WrapKind::VerifyCall);
  if (data == nullptr) return BindingError(napi_invalid_arg, "Not a verify handle");
  return static_cast<CallRef*>(data)->get();
}

// handle.add(names, kinds, sizes, digests, targets): a batch of records.
//   names: joined by "\0" (a name holding a NUL is handed over empty, its
//   kind flagged 4); kinds: Uint8Array, 0 a file, 1 a link, 2 a name the
//   manifest holds that is not checked (it is only kept out of the extra
//   names); sizes: Float64Array; digests: the files' SHA-1s, 40 hexadecimal
//   digits each, in entry order; targets: the links' targets, in entry
//   order, joined by "\0". Batches keep each call short however many files
//   the run has.
BindingResult<napi_value> add_entries(napi_env env, napi_callback_info info) {
  VMP_TRY(MethodArguments method, method_arguments(env, info, 5, "add"));
  VMP_TRY(VerifyCall * held, call_of(env, method.self));
  VerifyCall& call = *held;
  if (call.run) return BindingError(napi_invalid_arg, "the run has started");
  VMP_TRY(VerifyEntries args, verify_entries(env, method));
  const size_t count = args.kinds.size();
  if (args.sizes.size() != count)
    return BindingError(napi_invalid_arg, "entry lists differ in length");
  size_t file_count = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t kind = args.kinds[i] & ~kHasNul;
    if (kind > kKnown) return BindingError(napi_invalid_arg, "kinds must be 0, 1 or 2");
    const double size = args.sizes[i];
    if (!(size >= 0 && size <= kLargestSize) ||
        size != static_cast<double>(static_cast<uint64_t>(size))) {
      return BindingError(napi_invalid_arg, "sizes must be whole numbers of bytes");
    }
    file_count += kind == kFile;
  }
  if (args.digests.size() != file_count * 40) {
    return BindingError(napi_invalid_arg, "entry lists differ in length");
  }
  // Each name and target in turn, where it lies in its joined text.
  const auto next = [](std::string_view& rest) {
    const size_t end = std::min(rest.find('\0'), rest.size());
    const std::string_view piece = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    return piece;
  };
  std::string_view names = args.names, targets = args.targets;
  for (size_t i = 0, file = 0; i < count; ++i) {
    const uint8_t kind = args.kinds[i] & ~kHasNul;
    std::array<uint8_t, 20> sha1{};
    if (kind == kFile) {
      const char* hex = args.digests.data() + 40 * file++;
      for (size_t k = 0; k < 20; ++k) {
        const int high = hex_digit(hex[2 * k]), low = hex_digit(hex[2 * k + 1]);
        if (high < 0 || low < 0)
          return BindingError(napi_invalid_arg, "digests must be hexadecimal");
        sha1[k] = static_cast<uint8_t>(high << 4 | low);
      }
    }
    add_entry(call, next(names), (args.kinds[i] & kHasNul) != 0, kind,
              static_cast<uint64_t>(args.sizes[i]), sha1,
              kind == kLink ? std::string(next(targets)) : std::string());
  }
  return nullptr;
}

// handle.addView(view, mask, from, to, listExtra): the files [from, to) of a
// view's handle, read from its columns: those whose byte in `mask` (a
// Uint8Array of one per file, or null for all) is set are checked, the
// others only kept out of the extra names (when listed). Returns -1, or the
// first checked file whose size no record shows as a safe integer, which
// the caller refuses (nothing is checked then).
BindingResult<napi_value> add_view_entries(napi_env env, napi_callback_info info) {
  VMP_TRY(MethodArguments method, method_arguments(env, info, 5, "addView"));
  VMP_TRY(VerifyCall * held, call_of(env, method.self));
  VerifyCall& call = *held;
  if (call.run) return BindingError(napi_invalid_arg, "the run has started");
  VMP_TRY(views::ViewState * view, views::view_of(env, method.argv[0]));
  const model::FileColumns& f = views::files_of(view->manifest);
  napi_valuetype mask_type;
  VMP_CHECK(check(napi_typeof(env, method.argv[1], &mask_type), "Failed to inspect the mask"));
  const uint8_t* mask = nullptr;
  if (mask_type != napi_null) {
    napi_typedarray_type type;
    size_t length = 0;
    void* bytes = nullptr;
    VMP_CHECK(check(
        napi_get_typedarray_info(env, method.argv[1], &type, &length, &bytes, nullptr, nullptr),
        "The mask must be a Uint8Array"));
    if (type != napi_uint8_array || length != f.size()) {
      return BindingError(napi_invalid_arg, "The mask must be a Uint8Array of one byte per file");
    }
    mask = static_cast<const uint8_t*>(bytes);
  }
  uint32_t from = 0, to = 0;
  bool list_extra = false;
  VMP_CHECK(check(napi_get_value_uint32(env, method.argv[2], &from), "from must be a number"));
  VMP_CHECK(check(napi_get_value_uint32(env, method.argv[3], &to), "to must be a number"));
  VMP_CHECK(
      check(napi_get_value_bool(env, method.argv[4], &list_extra), "listExtra must be a boolean"));
  if (from > to || to > f.size()) return BindingError(napi_invalid_arg, "No such file");
  std::string name, target;
  for (uint32_t i = from; i < to; ++i) {
    name.clear();
    const support::TextForm form = f.filenames[i].append_decoded(name);
    if (mask != nullptr && mask[i] == 0) {
      if (list_extra) add_entry(call, name, false, kKnown, 0, {}, {});
      continue;
    }
    const uint64_t size = i < f.file_sizes.size() ? f.file_sizes[i] : 0;
    // As the record shows it (a signed 64-bit number).
    const double shown = static_cast<double>(static_cast<int64_t>(size));
    if (!(shown >= 0 && shown <= kLargestShown)) return number_value(env, i);
    std::array<uint8_t, 20> sha1{};
    const size_t sha_at = size_t{i} * 20;
    if (sha_at < f.sha_hashes.size()) {
      std::memcpy(sha1.data(), f.sha_hashes.data() + sha_at,
                  std::min<size_t>(20, f.sha_hashes.size() - sha_at));
    }
    target.clear();
    if (i < f.symlink_targets.size()) f.symlink_targets[i].append_decoded(target);
    if (target.find('\0') != std::string::npos) {
      call.shown_targets.emplace_back(call.entries.size(), target);
    }
    add_entry(call, name, false, target.empty() ? kFile : kLink, size, sha1, target);
    call.shown_bytes += name;
    call.shown_ends.push_back(call.shown_bytes.size() |
                              (form == support::TextForm::Ascii ? 0 : result::kNotAscii));
  }
  return number_value(env, -1);
}

// handle.names(from, to): the names of entries [from, to) added from a view
// (those of them that there are), as their records show them.
BindingResult<napi_value> shown_names(napi_env env, napi_callback_info info) {
  VMP_TRY(MethodArguments method, method_arguments(env, info, 2, "names"));
  VMP_TRY(VerifyCall * held, call_of(env, method.self));
  VerifyCall& call = *held;
  uint32_t from = 0, to = 0;
  VMP_CHECK(check(napi_get_value_uint32(env, method.argv[0], &from), "from must be a number"));
  VMP_CHECK(check(napi_get_value_uint32(env, method.argv[1], &to), "to must be a number"));
  to = std::min<uint32_t>(to, static_cast<uint32_t>(call.shown_ends.size()));
  if (from > to) return BindingError(napi_invalid_arg, "No such entry");
  const auto end_of = [&](size_t k) {
    return k == 0 ? 0 : call.shown_ends[k - 1] & ~result::kTextFlags;
  };
  result::Columns piece;
  const size_t first = end_of(from);
  piece.text_bytes.assign(call.shown_bytes, first, end_of(to) - first);
  piece.text_ends.reserve(to - from);
  for (size_t k = from; k < to; ++k) {
    piece.text_ends.push_back(((call.shown_ends[k] & ~result::kTextFlags) - first) |
                              (call.shown_ends[k] & result::kNotAscii));
  }
  if (!result::text_refusal(piece).empty()) {
    return BindingError(napi_generic_failure, result::text_refusal(piece));
  }
  VMP_TRY(PieceValues values, piece_to_js(env, piece));
  return values.strings;
}

// handle.totals() -> [files, bytes]: what the progress reports count.
BindingResult<napi_value> entry_totals(napi_env env, napi_callback_info info) {
  VMP_TRY(MethodArguments method, method_arguments(env, info, 0, "totals"));
  VMP_TRY(VerifyCall * held, call_of(env, method.self));
  VerifyCall& call = *held;
  napi_value out;
  VMP_CHECK(check(napi_create_array_with_length(env, 2, &out), "Failed to report the totals"));
  VMP_TRY(napi_value files, number_value(env, call.files_total));
  VMP_TRY(napi_value bytes, number_value(env, call.bytes_total));
  VMP_CHECK(check(napi_set_element(env, out, 0, files), "Failed to report the totals"));
  VMP_CHECK(check(napi_set_element(env, out, 1, bytes), "Failed to report the totals"));
  return out;
}

}  // namespace vorlen_manifests_parser::binding
