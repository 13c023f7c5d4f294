#include "binding/result_objects.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "binding/buffer_release.hpp"
#include "binding/result_builder.hpp"
#include "support/buffer_pool.hpp"

#if defined(__ELF__)
// Newer hosts export it (without NAPI_EXPERIMENTAL its declaration is hidden);
// a weak reference is null in those that do not, and the add-on still loads.
extern "C" __attribute__((weak)) napi_status node_api_create_property_key_latin1(
    napi_env env, const char* str, size_t length, napi_value* result);
#endif

namespace vorlen_manifests_parser::binding {

namespace {

// The column and text buffers of finished conversions, kept for the next
// ones. A result's buffers are filled on a worker and done with on the
// JavaScript thread; freeing them there would hand a worker's allocator
// arena its memory back from the wrong thread, which trims and unmaps it
// under that arena's lock (a third of a small call's time on the JavaScript
// thread), and the next result would fault the same pages in again. A few
// of each kind are kept, up to a bound in bytes; buffer_release.hpp says
// when every pool is emptied.
template <class Buffer>
using Shelf = support::BufferPool<Buffer, 4, size_t{64} << 20>;

template <class Buffer>
void done_with(Buffer& b, bool keep) {
  if (keep) {
    Shelf<Buffer>::get().give(b);
    // Whichever route kept it, a quiet spell empties the shelf: the end of
    // the runtime's burst may have come before an asynchronous call's
    // conversion handed its buffers back.
    buffers_used();
  } else {
    Buffer().swap(b);
  }
}
void done_with_columns(PreparedResult& p) {
  done_with(p.columns.doubles, p.keep_buffers);
  done_with(p.columns.words, p.keep_buffers);
}
void done_with_texts(PreparedResult& p) {
  done_with(p.columns.text_bytes, p.keep_buffers);
  done_with(p.columns.text_ends, p.keep_buffers);
}

// The strings array the builder reads every text from. Strings are handed
// over a batch per host call, and their handles are dropped a batch at a
// time: a scope holding hundreds of thousands of handles would be walked by
// every garbage collection.
class StringTable {
  using CreateString = napi_status (*)(napi_env, const char*, size_t, napi_value*);

  // A key text made as a property key is internalised once, where it is
  // made, and stored by the engine straight in its old generation: setting
  // it in the chunk lookup then needs no string-table search, and the
  // collector never copies it. Hosts that lack the call get a plain string,
  // which the lookup internalises as before.
  static CreateString property_key_latin1() {
#if defined(__ELF__)
    if (&node_api_create_property_key_latin1 != nullptr)
      return &node_api_create_property_key_latin1;
#endif
    return &napi_create_string_latin1;
  }

 public:
  StringTable(napi_env env, napi_value table, napi_value append)
      : env_(env), table_(table), append_(append) {}
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;
  ~StringTable() {
    close();
  }

  // Opens the scope the next strings are made in.
  BindingStatus open() {
    if (scope_ != nullptr) return Unit{};
    return check(napi_open_handle_scope(env_, &scope_), "Failed to open a handle scope");
  }

  // Makes the prepared texts from text `index` (which starts at byte `byte`)
  // on, in order, until all are made or `deadline` has passed; both are
  // moved past what was made.
  BindingStatus add_until(const result::Columns& p, size_t& index, size_t& byte,
                          std::chrono::steady_clock::time_point deadline) {
    const char* bytes = p.text_bytes.data();
    const CreateString make_key = property_key_latin1();
    size_t begin = byte;
    next_ = static_cast<uint32_t>(index);
    const bool timed = deadline != std::chrono::steady_clock::time_point::max();
    for (size_t i = index; i < p.text_ends.size(); ++i) {
      const uint64_t tagged = p.text_ends[i];
      const size_t end = static_cast<size_t>(tagged & ~result::kTextFlags);
      napi_value& value = args_[2 + pending_];
      // The byte length is always explicit, so a NUL inside a text survives.
      const napi_status status =
          (tagged & result::kNotAscii) != 0
              ? napi_create_string_utf8(env_, bytes + begin, end - begin, &value)
          : (tagged & result::kKey) != 0
              ? make_key(env_, bytes + begin, end - begin, &value)
              : napi_create_string_latin1(env_, bytes + begin, end - begin, &value);
      VMP_CHECK(check(status, "Failed to convert a native UTF-8 text into a napi string"));
      begin = end;
      ++pending_;
      ++next_;
      if (pending_ == kBatch) {
        VMP_CHECK(flush());
        if (timed && std::chrono::steady_clock::now() >= deadline) {
          index = i + 1;
          byte = begin;
          return Unit{};
        }
      }
    }
    index = p.text_ends.size();
    byte = begin;
    return Unit{};
  }

  // Hands over the queued strings and starts a fresh scope.
  BindingStatus flush() {
    if (pending_ > 0) {
      const uint32_t first = next_ - pending_;
      args_[0] = table_;
      VMP_CHECK(check(napi_create_uint32(env_, first, &args_[1]),
                      "Failed to convert an unsigned 32-bit integer into a napi number"));
      napi_value undefined;
      VMP_CHECK(check(napi_get_undefined(env_, &undefined), "Failed to get undefined"));
      napi_value ignored;
      VMP_CHECK(check(
          napi_call_function(env_, undefined, append_, 2 + pending_, args_.data(), &ignored),
          [&] { return "Failed to set element with index `" + std::to_string(first) + "`"; }));
      pending_ = 0;
    }
    close();
    return open();
  }

 private:
  static constexpr size_t kBatch = 2048;
  void close() {
    if (scope_ != nullptr) napi_close_handle_scope(env_, scope_);
    scope_ = nullptr;
  }

  napi_env env_;
  napi_value table_;
  napi_value append_;
  napi_handle_scope scope_ = nullptr;
  std::array<napi_value, 2 + kBatch> args_{};
  size_t pending_ = 0;
  uint32_t next_ = 0;
};

// The Error value that is the outcome of a result the host cannot hold, or
// null when it can.
BindingResult<napi_value> refusal(napi_env env, const ResultBuilder& builder,
                                  const result::Columns& p) {
  std::string reason = result::text_refusal(p);
  if (reason.empty()) {
    napi_value global, room_value;
    VMP_CHECK(check(napi_get_global(env, &global), "Failed to get the global object"));
    VMP_CHECK(check(napi_call_function(env, global, builder.heap_room, 0, nullptr, &room_value),
                    "Failed to ask the heap's free room"));
    double room = -1;
    VMP_CHECK(check(napi_get_value_double(env, room_value, &room),
                    "Failed to read the heap's free room"));
    reason = result::heap_refusal(p, room);
    if (reason.empty()) return static_cast<napi_value>(nullptr);
  }
  return error_object(env, BindingError(napi_generic_failure, std::move(reason)));
}

BindingResult<napi_value> value_of(napi_env env, napi_ref ref) {
  napi_value v = nullptr;
  VMP_CHECK(check(napi_get_reference_value(env, ref, &v), "Failed to get a kept value"));
  return v;
}

}  // namespace

BindingResult<std::unique_ptr<SlicedConversion>> SlicedConversion::start(napi_env env,
                                                                         PreparedResult&& prepared,
                                                                         napi_value* finished) {
  *finished = nullptr;
  PreparedResult p = std::move(prepared);
  VMP_TRY(const ResultBuilder builder, result_builder(env));
  VMP_TRY(napi_value refused, refusal(env, builder, p.columns));
  if (refused != nullptr) {
    *finished = refused;
    return std::unique_ptr<SlicedConversion>();
  }
  std::unique_ptr<SlicedConversion> c(new SlicedConversion(env));
  napi_value count;
  VMP_CHECK(
      check(napi_create_uint32(env, static_cast<uint32_t>(p.columns.text_ends.size()), &count),
            "Failed to convert an unsigned 32-bit integer into a napi number"));
  napi_value undefined;
  VMP_CHECK(check(napi_get_undefined(env, &undefined), "Failed to get undefined"));
  napi_value strings;
  VMP_CHECK(check(napi_call_function(env, undefined, builder.table, 1, &count, &strings),
                  "Failed to create napi Array"));
  const size_t double_bytes = p.columns.doubles.size() * sizeof(double);
  const size_t word_bytes = p.columns.words.size() * sizeof(uint32_t);
  napi_value columns;
  void* data = nullptr;
  VMP_CHECK(check(napi_create_arraybuffer(env, double_bytes + word_bytes, &data, &columns),
                  "Failed to create napi ArrayBuffer"));
  if (double_bytes > 0) std::memcpy(data, p.columns.doubles.data(), double_bytes);
  if (word_bytes > 0)
    std::memcpy(static_cast<uint8_t*>(data) + double_bytes, p.columns.words.data(), word_bytes);
  c->double_count_ = static_cast<uint32_t>(p.columns.doubles.size());
  done_with_columns(p);
  VMP_CHECK(check(napi_create_reference(env, strings, 1, &c->strings_), "Failed to keep a value"));
  VMP_CHECK(check(napi_create_reference(env, columns, 1, &c->columns_), "Failed to keep a value"));
  c->p_ = std::move(p);
  return c;
}

SlicedConversion::~SlicedConversion() {
  for (napi_ref ref : {strings_, columns_, state_}) {
    if (ref != nullptr) napi_delete_reference(env_, ref);
  }
}

BindingResult<napi_value> SlicedConversion::step(double budget_ms) {
  napi_env env = env_;
  using Clock = std::chrono::steady_clock;
  const bool timed = budget_ms != std::numeric_limits<double>::infinity();
  const Clock::time_point deadline =
      timed ? Clock::now() + std::chrono::microseconds(static_cast<int64_t>(budget_ms * 1000))
            : Clock::time_point::max();
  VMP_TRY(const ResultBuilder builder, result_builder(env));
  napi_value global;
  VMP_CHECK(check(napi_get_global(env, &global), "Failed to get the global object"));

  if (state_ == nullptr) {
    VMP_TRY(napi_value strings, value_of(env, strings_));
    if (next_text_ < p_.columns.text_ends.size()) {
      StringTable table(env, strings, builder.append);
      VMP_CHECK(table.open());
      VMP_CHECK(table.add_until(p_.columns, next_text_, next_byte_, deadline));
      VMP_CHECK(table.flush());
      if (next_text_ < p_.columns.text_ends.size()) return static_cast<napi_value>(nullptr);
    }
    // Every text now lives in `strings`.
    done_with_texts(p_);
    VMP_TRY(napi_value columns, value_of(env, columns_));
    napi_value count;
    VMP_CHECK(check(napi_create_uint32(env, double_count_, &count),
                    "Failed to convert an unsigned 32-bit integer into a napi number"));
    napi_value args[] = {strings, columns, count};
    napi_value state;
    VMP_CHECK(check(napi_call_function(env, global, builder.begin, 3, args, &state),
                    "Failed to create napi Object"));
    VMP_CHECK(check(napi_create_reference(env, state, 1, &state_), "Failed to keep a value"));
    napi_delete_reference(env, strings_);
    napi_delete_reference(env, columns_);
    strings_ = columns_ = nullptr;
  }
  VMP_TRY(napi_value state, value_of(env, state_));
  double left = budget_ms;
  if (timed) {
    left = std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
    if (left < 1) left = 1;
  }
  napi_value budget;
  VMP_CHECK(check(napi_create_double(env, left, &budget), "Failed to create napi number"));
  napi_value args[] = {state, budget};
  napi_value result;
  VMP_CHECK(check(napi_call_function(env, global, builder.step, 2, args, &result),
                  "Failed to create napi Object"));
  napi_valuetype type;
  VMP_CHECK(check(napi_typeof(env, result, &type), "Failed to create napi Object"));
  return type == napi_undefined ? static_cast<napi_value>(nullptr) : result;
}

namespace {

BindingResult<napi_value> build(napi_env env, PreparedResult&& p) {
  napi_value finished = nullptr;
  VMP_TRY(std::unique_ptr<SlicedConversion> c,
          SlicedConversion::start(env, std::move(p), &finished));
  if (finished != nullptr) return finished;
  for (;;) {
    VMP_TRY(napi_value result, c->step(std::numeric_limits<double>::infinity()));
    if (result != nullptr) return result;
  }
}

}  // namespace

namespace {

// The layout of prepare_result, leaving the manifest as it is, in buffers
// kept from earlier results where there are some.
PreparedResult lay_out_result(const Manifest& manifest) {
  result::Columns reuse;
  reuse.doubles = Shelf<std::vector<double>>::get().take();
  reuse.words = Shelf<std::vector<uint32_t>>::get().take();
  reuse.text_bytes = Shelf<std::string>::get().take();
  reuse.text_ends = Shelf<std::vector<uint64_t>>::get().take();
  PreparedResult out;
  out.columns = result::lay_out(manifest, std::move(reuse));
  return out;
}

}  // namespace

PreparedResult prepare_result(Manifest& manifest) {
  PreparedResult out = lay_out_result(manifest);
  // Every text is now in `out`; the records are not needed any more.
  manifest = Manifest{};
  return out;
}

BindingResult<napi_value> prepared_to_js(napi_env env, PreparedResult&& prepared) {
  // Taking the result here releases it when the conversion ends, either way.
  PreparedResult owned = std::move(prepared);
  return build(env, std::move(owned));
}

BindingResult<PieceValues> piece_to_js(napi_env env, const result::Columns& piece) {
  VMP_TRY(const ResultBuilder builder, result_builder(env));
  PieceValues out{};
  napi_value count;
  VMP_CHECK(check(napi_create_uint32(env, static_cast<uint32_t>(piece.text_ends.size()), &count),
                  "Failed to convert an unsigned 32-bit integer into a napi number"));
  napi_value undefined;
  VMP_CHECK(check(napi_get_undefined(env, &undefined), "Failed to get undefined"));
  VMP_CHECK(check(napi_call_function(env, undefined, builder.table, 1, &count, &out.strings),
                  "Failed to create napi Array"));
  if (!piece.text_ends.empty()) {
    // The table's own scope is closed when it goes; the strings live on in
    // the array.
    StringTable table(env, out.strings, builder.append);
    VMP_CHECK(table.open());
    size_t index = 0;
    size_t byte = 0;
    VMP_CHECK(table.add_until(piece, index, byte, std::chrono::steady_clock::time_point::max()));
    VMP_CHECK(table.flush());
  }
  const size_t double_bytes = piece.doubles.size() * sizeof(double);
  const size_t word_bytes = piece.words.size() * sizeof(uint32_t);
  void* data = nullptr;
  VMP_CHECK(check(napi_create_arraybuffer(env, double_bytes + word_bytes, &data, &out.columns),
                  "Failed to create napi ArrayBuffer"));
  if (double_bytes > 0) std::memcpy(data, piece.doubles.data(), double_bytes);
  if (word_bytes > 0)
    std::memcpy(static_cast<uint8_t*>(data) + double_bytes, piece.words.data(), word_bytes);
  VMP_CHECK(
      check(napi_create_uint32(env, static_cast<uint32_t>(piece.doubles.size()), &out.double_count),
            "Failed to convert an unsigned 32-bit integer into a napi number"));
  return out;
}

BindingResult<napi_value> kept_manifest_to_js(napi_env env, const Manifest& manifest) {
  PreparedResult prepared = lay_out_result(manifest);
  prepared.keep_buffers = true;
  BindingResult<napi_value> result = prepared_to_js(env, std::move(prepared));
  buffers_used();
  return result;
}

BindingResult<napi_value> manifest_to_js(napi_env env, Manifest&& manifest) {
  // Taking the record here releases it when the conversion ends, either way.
  Manifest owned = std::move(manifest);
  PreparedResult prepared = lay_out_result(owned);
  prepared.keep_buffers = true;
  buffers_used(&owned);
  BindingResult<napi_value> result = prepared_to_js(env, std::move(prepared));
  // Its buffers are on the shelf now: the quiet spell starts again here.
  buffers_used();
  return result;
}

}  // namespace vorlen_manifests_parser::binding
