#include "binding/result_objects.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/result_builder.hpp"

namespace vorlen_manifests_parser::binding {

namespace {

// The property names of the objects made here (the header and the
// metadata). Each is created at most once per conversion.
// clang-format off
#define VMP_RESULT_KEYS(X)                                                                  \
  X(headerSize) X(dataSizeUncompressed) X(dataSizeCompressed) X(sha1Hash) X(storedAs)       \
  X(version) X(guid) X(rollingHash) X(hashType)                                             \
  X(dataSize) X(dataVersion) X(featureLevel) X(isFileData) X(appId) X(appName)              \
  X(buildVersion) X(launchExe) X(launchCommand) X(prereqIds) X(prereqName) X(prereqPath)    \
  X(prereqArgs) X(buildId)
// clang-format on

enum class Key : size_t {
#define VMP_KEY_ENUM(name) name,
  VMP_RESULT_KEYS(VMP_KEY_ENUM)
#undef VMP_KEY_ENUM
      kCount
};

constexpr std::array<std::string_view, static_cast<size_t>(Key::kCount)> kKeyNames = {
#define VMP_KEY_NAME(name) #name,
    VMP_RESULT_KEYS(VMP_KEY_NAME)
#undef VMP_KEY_NAME
};

constexpr char kHexDigits[] = "0123456789abcdef";

// Fixed-width texts written into a caller's buffer, so that making one costs
// no allocation.
void hex_text(char* out, std::span<const uint8_t> bytes) {
  for (const uint8_t b : bytes) {
    *out++ = kHexDigits[b >> 4];
    *out++ = kHexDigits[b & 15];
  }
}
void guid_text(char* out, const std::array<uint8_t, 16>& b) {
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    *out++ = kHexDigits[b[i] >> 4];
    *out++ = kHexDigits[b[i] & 15];
  }
}
void hex16_text(char* out, uint64_t v) {
  for (int i = 15; i >= 0; --i, v >>= 4) out[i] = kHexDigits[v & 15];
}

// Lays out the lists natively: the column words and every text, deduplicated
// where texts repeat, in the order the strings table will hold them.
class Preparer {
 public:
  PreparedResult run(Manifest& m) {
    PreparedResult out;
    const Layout layout = measure(m);
    out.file_count = layout.file_count;
    out.column_bytes = layout.bytes();
    out.columns.resize((out.column_bytes + 7) / 8);
    double* sizes = reinterpret_cast<double*>(out.columns.data());
    uint32_t* words = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out.columns.data()) +
                                                  layout.file_count * sizeof(double));
    Sink sink{words, words + layout.tag_start};
    texts_ = &out;

    const model::ChunkDataList* chunks = m.chunk_list ? &*m.chunk_list : nullptr;
    chunk_columns(chunks, sink);
    file_columns(m.file_list ? &*m.file_list : nullptr, chunks, layout, sizes, sink);
    texts_ = nullptr;

    // Every text is now in `out`; the lists are not needed any more.
    out.header = std::move(m.header);
    out.meta = std::move(m.meta);
    m = Manifest{};
    return out;
  }

 private:
  static constexpr uint32_t kNone = 0xffffffff;
  static constexpr uint64_t kNotAscii = uint64_t{1} << 63;

  // Sizes of the column buffer: file sizes as doubles, then u32 words.
  struct Layout {
    size_t file_count = 0;
    size_t word_count = 0;
    size_t tag_start = 0;  // word index of the install-tag references
    size_t bytes() const { return file_count * sizeof(double) + word_count * sizeof(uint32_t); }
  };

  struct Sink {
    uint32_t* words;
    uint32_t* tags;
    void put(uint32_t v) { *words++ = v; }
  };

  static Layout measure(const Manifest& m) {
    Layout l;
    size_t words = 1 + 1;  // presence of each list
    if (m.chunk_list) {
      const auto& c = *m.chunk_list;
      words += 5 + 4 * c.elements.size();
      for (size_t i = 0; i < c.elements.size(); ++i) {
        if (is_lookup_key(c, i)) ++words;
      }
    }
    size_t tags = 0;
    if (m.file_list) {
      const auto& f = m.file_list->file_manifest_list;
      l.file_count = f.size();
      words += 5 + 7 * f.size();
      for (const model::FileManifest& file : f) {
        words += 5 * file.chunk_parts.size();
        tags += file.install_tags.size();
      }
    }
    l.tag_start = words;
    l.word_count = words + tags;
    return l;
  }

  // The lookup's keys in list order, each GUID kept only at the index the
  // lookup holds: every key once, in an order that does not depend on the
  // map's random keys.
  static bool is_lookup_key(const model::ChunkDataList& list, size_t i) {
    const std::optional<uint32_t> at = list.chunk_lookup.find(list.elements[i].guid);
    return at && *at == i;
  }

  // A chunk's GUID, hash and SHA-1 texts are three strings in a row; its
  // file size text, which repeats across chunks, is made once per value.
  // A list's presence flag, then its dataSize, dataVersion, count and the
  // number of entries that follow; false when the manifest has no such list.
  template <class List>
  static bool list_head(const List* list, size_t entries, Sink& out) {
    out.put(list ? 1 : 0);
    if (list == nullptr) return false;
    out.put(list->data_size);
    out.put(list->data_version);
    out.put(list->count);
    out.put(static_cast<uint32_t>(entries));
    return true;
  }

  void chunk_columns(const model::ChunkDataList* list, Sink& out) {
    if (!list_head(list, list ? list->elements.size() : 0, out)) return;
    uint32_t* lookup_count = out.words;
    out.put(0);
    texts_->text_ends.reserve(3 * list->elements.size());
    texts_->text_bytes.reserve((36 + 16 + 40) * list->elements.size());
    char text[40];
    guid_refs_.reserve(list->elements.size());
    for (const model::ChunkInfo& c : list->elements) {
      guid_text(text, c.guid.bytes);
      const uint32_t first = push_ascii(std::string_view(text, 36));
      hex16_text(text, c.hash);
      push_ascii(std::string_view(text, 16));
      hex_text(text, c.sha_hash.bytes);
      push_ascii(std::string_view(text, 40));
      const uint32_t file_size = push_decimal(c.file_size);
      guid_refs_.push_back(first);
      out.put(first);
      out.put(c.group);
      out.put(c.window_size);
      out.put(file_size);
    }
    uint32_t keys = 0;
    for (size_t i = 0; i < list->elements.size(); ++i) {
      if (!is_lookup_key(*list, i)) continue;
      out.put(static_cast<uint32_t>(i));
      ++keys;
    }
    *lookup_count = keys;
  }

  void file_columns(const model::FileManifestList* list, const model::ChunkDataList* chunks,
                    const Layout& layout, double* sizes, Sink& out) {
    if (!list_head(list, list ? list->file_manifest_list.size() : 0, out)) return;
    out.put(static_cast<uint32_t>(layout.tag_start));
    const size_t chunk_count = chunks ? chunks->elements.size() : 0;
    texts_->text_ends.reserve(texts_->text_ends.size() + 2 * list->file_manifest_list.size());
    char text[40];
    for (const model::FileManifest& f : list->file_manifest_list) {
      const uint32_t name = push_text(f.filename);
      const uint32_t link = push_shared(f.symlink_target);
      hex_text(text, f.sha_hash.bytes);
      const uint32_t sha = push_ascii(std::string_view(text, 40));
      for (const std::string& tag : f.install_tags) *out.tags++ = push_shared(tag);
      const uint32_t mime = push_shared(f.mime_type);
      out.put(name);
      out.put(link);
      out.put(sha);
      out.put(f.file_meta_flags);
      out.put(static_cast<uint32_t>(f.install_tags.size()));
      out.put(static_cast<uint32_t>(f.chunk_parts.size()));
      out.put(mime);
      for (const model::ChunkPart& p : f.chunk_parts) {
        // A part with its chunk shares the chunk's GUID text.
        uint32_t chunk = kNone;
        uint32_t parent;
        if (p.chunk && *p.chunk < chunk_count) chunk = *p.chunk;
        const std::optional<uint32_t> known =
            chunk != kNone ? std::optional<uint32_t>(chunk)
                           : (chunks ? chunks->chunk_lookup.find(p.parent_guid) : std::nullopt);
        if (known && *known < chunk_count && chunks->elements[*known].guid == p.parent_guid) {
          parent = guid_refs_[*known];
        } else {
          guid_text(text, p.parent_guid.bytes);
          parent = push_ascii(std::string_view(text, 36));
        }
        out.put(p.data_size);
        out.put(parent);
        out.put(p.offset);
        out.put(p.size);
        out.put(chunk);
      }
      // Stored unsigned, shown signed: a size with the top bit set arrives
      // negative, rounded as a 64-bit integer becomes a double.
      *sizes++ = static_cast<double>(static_cast<int64_t>(f.file_size));
    }
  }

  // ---- texts --------------------------------------------------------------

  uint32_t push(std::string_view v, uint64_t flag) {
    texts_->text_bytes.append(v);
    texts_->text_ends.push_back(texts_->text_bytes.size() | flag);
    return next_++;
  }
  uint32_t push_ascii(std::string_view v) { return push(v, 0); }
  uint32_t push_text(std::string_view v) { return push(v, is_ascii(v) ? 0 : kNotAscii); }
  // Texts that repeat across files (link targets, tags, MIME types) are made
  // once; equal strings cannot be told apart in JavaScript. Like the chunk
  // sizes below they go through a direct-mapped table of recent texts, so a
  // lookup costs one slot and one compare, whatever the input.
  uint32_t push_shared(std::string_view v) {
    TextSlot& slot = texts_table_[text_slot(v)];
    if (slot.used && std::string_view(slot.data, slot.size) == v) return slot.index;
    const uint32_t at = push_text(v);
    slot = TextSlot{v.data(), v.size(), at, true};
    return at;
  }
  // The length and up to eight bytes from each end, mixed.
  static size_t text_slot(std::string_view v) {
    uint64_t head = 0, tail = 0;
    const size_t n = v.size() < 8 ? v.size() : 8;
    std::memcpy(&head, v.data(), n);
    std::memcpy(&tail, v.data() + v.size() - n, n);
    const uint64_t h = (head ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ v.size()) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> (64 - kTextBits));
  }
  struct TextSlot {
    const char* data = nullptr;  // a view into the record being converted
    size_t size = 0;
    uint32_t index = 0;
    bool used = false;
  };
  static constexpr unsigned kTextBits = 10;

  // Chunk sizes repeat (most chunks are full-sized), so recent ones are kept
  // in a small direct-mapped table: every lookup is one slot, whatever the
  // input, and a miss only costs a fresh string.
  uint32_t push_decimal(uint64_t v) {
    DecimalSlot& slot = decimals_[(v * 0x9E3779B97F4A7C15ull) >> (64 - kDecimalBits)];
    if (slot.used && slot.value == v) return slot.index;
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    const uint32_t at = push_ascii(std::string_view(text, static_cast<size_t>(end - text)));
    slot = DecimalSlot{v, at, true};
    return at;
  }
  struct DecimalSlot {
    uint64_t value = 0;
    uint32_t index = 0;
    bool used = false;
  };
  static constexpr unsigned kDecimalBits = 8;

  static bool is_ascii(std::string_view v) {
    uint64_t bits = 0;
    size_t i = 0;
    for (; i + 8 <= v.size(); i += 8) {
      uint64_t w;
      std::memcpy(&w, v.data() + i, 8);
      bits |= w;
    }
    for (; i < v.size(); ++i) bits |= static_cast<uint8_t>(v[i]);
    return (bits & 0x8080808080808080ull) == 0;
  }

  PreparedResult* texts_ = nullptr;
  uint32_t next_ = 0;
  std::array<TextSlot, size_t{1} << kTextBits> texts_table_{};
  std::array<DecimalSlot, size_t{1} << kDecimalBits> decimals_{};
  std::vector<uint32_t> guid_refs_;  // per chunk: its GUID text in the table
};

// The strings array the builder reads every text from. Strings are handed
// over a batch per host call, and their handles are dropped a batch at a
// time: a scope holding hundreds of thousands of handles would be walked by
// every garbage collection.
class StringTable {
 public:
  StringTable(napi_env env, napi_value table, napi_value append)
      : env_(env), table_(table), append_(append) {}
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;
  ~StringTable() { close(); }

  // Opens the scope the next strings are made in.
  BindingStatus open() {
    if (scope_ != nullptr) return Done{};
    return check(napi_open_handle_scope(env_, &scope_), "Failed to open a handle scope");
  }

  // Makes every prepared text, in order.
  BindingStatus add_all(const PreparedResult& p) {
    const char* bytes = p.text_bytes.data();
    size_t begin = 0;
    for (const uint64_t tagged : p.text_ends) {
      const size_t end = static_cast<size_t>(tagged & ~kNotAscii);
      napi_value& value = args_[1 + pending_];
      // The byte length is always explicit, so a NUL inside a text survives.
      const napi_status status =
          (tagged & kNotAscii) != 0
              ? napi_create_string_utf8(env_, bytes + begin, end - begin, &value)
              : napi_create_string_latin1(env_, bytes + begin, end - begin, &value);
      VMP_NAPI_CHECK(check(status, "Failed to convert a native UTF-8 text into a napi string"));
      begin = end;
      ++pending_;
      ++next_;
      if (pending_ == kBatch) VMP_NAPI_CHECK(flush());
    }
    return Done{};
  }

  // Hands over the queued strings and starts a fresh scope.
  BindingStatus flush() {
    if (pending_ > 0) {
      const uint32_t first = next_ - pending_;
      args_[0] = table_;
      napi_value undefined;
      VMP_NAPI_CHECK(check(napi_get_undefined(env_, &undefined), "Failed to get undefined"));
      napi_value ignored;
      VMP_NAPI_CHECK(check_with(
          napi_call_function(env_, undefined, append_, 1 + pending_, args_.data(), &ignored),
          [&] { return "Failed to set element with index `" + std::to_string(first) + "`"; }));
      pending_ = 0;
    }
    close();
    return open();
  }

 private:
  static constexpr size_t kBatch = 512;
  static constexpr uint64_t kNotAscii = uint64_t{1} << 63;
  void close() {
    if (scope_ != nullptr) napi_close_handle_scope(env_, scope_);
    scope_ = nullptr;
  }

  napi_env env_;
  napi_value table_;
  napi_value append_;
  napi_handle_scope scope_ = nullptr;
  std::array<napi_value, 1 + kBatch> args_{};
  size_t pending_ = 0;
  uint32_t next_ = 0;
};

class Converter {
 public:
  explicit Converter(napi_env env) : env_(env) {}

  // The header and the metadata are a handful of values and are made here;
  // the two lists, nearly all of the tree, were laid out as flat columns and
  // are built by the environment's builder function in one call.
  BindingResult<napi_value> manifest(PreparedResult&& p) {
    VMP_NAPI_TRY(napi_value header_obj, header(p.header));
    napi_value meta_obj = nullptr;
    if (p.meta) {
      VMP_NAPI_TRY(meta_obj, meta(*p.meta));
      p.meta.reset();
    } else {
      VMP_NAPI_CHECK(check(napi_get_undefined(env_, &meta_obj), "Failed to get undefined"));
    }
    VMP_NAPI_TRY(const ResultBuilder builder, result_builder(env_));
    VMP_NAPI_TRY(napi_value strings, array(0));

    napi_value columns;
    void* data = nullptr;
    VMP_NAPI_CHECK(check(napi_create_arraybuffer(env_, p.column_bytes, &data, &columns),
                         "Failed to create napi ArrayBuffer"));
    if (p.column_bytes > 0) std::memcpy(data, p.columns.data(), p.column_bytes);
    std::vector<uint64_t>().swap(p.columns);
    {
      StringTable table(env_, strings, builder.append);
      VMP_NAPI_CHECK(table.open());
      VMP_NAPI_CHECK(table.add_all(p));
      VMP_NAPI_CHECK(table.flush());
    }
    // Every text now lives in `strings`.
    std::string().swap(p.text_bytes);
    std::vector<uint64_t>().swap(p.text_ends);

    napi_value count;
    VMP_NAPI_CHECK(check(napi_create_uint32(env_, static_cast<uint32_t>(p.file_count), &count),
                         "Failed to convert an unsigned 32-bit integer into a napi number"));
    napi_value global;
    VMP_NAPI_CHECK(check(napi_get_global(env_, &global), "Failed to get the global object"));
    napi_value args[] = {header_obj, meta_obj, strings, columns, count};
    napi_value result;
    VMP_NAPI_CHECK(check(napi_call_function(env_, global, builder.build, 5, args, &result),
                         "Failed to create napi Object"));
    return result;
  }

 private:
  // ---- records ----------------------------------------------------------

  BindingResult<napi_value> header(const model::ManifestHeader& h) {
    VMP_NAPI_TRY(napi_value obj, object());
    VMP_NAPI_CHECK(set_i32(obj, Key::headerSize, h.header_size));
    VMP_NAPI_CHECK(set_i32(obj, Key::dataSizeUncompressed, h.data_size_uncompressed));
    VMP_NAPI_CHECK(set_i32(obj, Key::dataSizeCompressed, h.data_size_compressed));
    VMP_NAPI_CHECK(set_sha1(obj, Key::sha1Hash, h.sha1_hash));
    VMP_NAPI_CHECK(set_u8(obj, Key::storedAs, h.stored_as));
    VMP_NAPI_CHECK(set_i32(obj, Key::version, h.version));
    VMP_NAPI_CHECK(set_text(obj, Key::guid, h.guid));
    VMP_NAPI_CHECK(set_i64(obj, Key::rollingHash, h.rolling_hash));
    VMP_NAPI_CHECK(set_u32(obj, Key::hashType, h.hash_type));
    return obj;
  }

  BindingResult<napi_value> meta(const model::ManifestMeta& m) {
    VMP_NAPI_TRY(napi_value obj, object());
    VMP_NAPI_CHECK(set_u32(obj, Key::dataSize, m.data_size));
    VMP_NAPI_CHECK(set_u8(obj, Key::dataVersion, m.data_version));
    VMP_NAPI_CHECK(set_i32(obj, Key::featureLevel, m.feature_level));
    VMP_NAPI_CHECK(set_bool(obj, Key::isFileData, m.is_file_data));
    VMP_NAPI_CHECK(set_i32(obj, Key::appId, m.app_id));
    VMP_NAPI_CHECK(set_text(obj, Key::appName, m.app_name));
    VMP_NAPI_CHECK(set_text(obj, Key::buildVersion, m.build_version));
    VMP_NAPI_CHECK(set_text(obj, Key::launchExe, m.launch_exe));
    VMP_NAPI_CHECK(set_text(obj, Key::launchCommand, m.launch_command));
    VMP_NAPI_CHECK(set_text_list(obj, Key::prereqIds, m.prereq_ids));
    VMP_NAPI_CHECK(set_text(obj, Key::prereqName, m.prereq_name));
    VMP_NAPI_CHECK(set_text(obj, Key::prereqPath, m.prereq_path));
    VMP_NAPI_CHECK(set_text(obj, Key::prereqArgs, m.prereq_args));
    if (m.build_id) VMP_NAPI_CHECK(set_text(obj, Key::buildId, *m.build_id));
    return obj;
  }

  // ---- containers -------------------------------------------------------

  BindingResult<napi_value> object() {
    napi_value obj;
    VMP_NAPI_CHECK(check(napi_create_object(env_, &obj), "Failed to create napi Object"));
    return obj;
  }

  BindingResult<napi_value> array(size_t length) {
    napi_value arr;
    VMP_NAPI_CHECK(
        check(napi_create_array_with_length(env_, length, &arr), "Failed to create napi Array"));
    return arr;
  }

  BindingStatus set_element(napi_value arr, size_t index, napi_value value) {
    return check_with(napi_set_element(env_, arr, static_cast<uint32_t>(index), value), [&] {
      return "Failed to set element with index `" + std::to_string(index) + "`";
    });
  }

  BindingResult<napi_value> text_list(const std::vector<std::string>& items) {
    VMP_NAPI_TRY(napi_value arr, array(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
      VMP_NAPI_TRY(napi_value item, text(items[i]));
      VMP_NAPI_CHECK(set_element(arr, i, item));
    }
    return arr;
  }

  // ---- keys and properties ----------------------------------------------

  BindingResult<napi_value> key(Key k) {
    napi_value& slot = keys_[static_cast<size_t>(k)];
    if (slot == nullptr) {
      const std::string_view name = kKeyNames[static_cast<size_t>(k)];
      napi_value created;
      VMP_NAPI_CHECK(check_with(
          napi_create_string_utf8(env_, name.data(), name.size(), &created),
          [&] { return "Failed to create property key with `" + std::string(name) + "`"; }));
      slot = created;
    }
    return slot;
  }

  BindingStatus set(napi_value obj, Key k, napi_value value) {
    VMP_NAPI_TRY(napi_value name, key(k));
    return check_with(napi_set_property(env_, obj, name, value), [&] {
      return "Failed to set property with field `" +
             std::string(kKeyNames[static_cast<size_t>(k)]) + "`";
    });
  }

  BindingStatus set_u8(napi_value obj, Key k, uint8_t v) {
    napi_value value;
    VMP_NAPI_CHECK(check(napi_create_uint32(env_, v, &value),
                         "Failed to convert an unsigned 8-bit integer into a napi number"));
    return set(obj, k, value);
  }
  BindingStatus set_u32(napi_value obj, Key k, uint32_t v) {
    VMP_NAPI_TRY(napi_value value, u32(v));
    return set(obj, k, value);
  }
  BindingStatus set_i32(napi_value obj, Key k, int32_t v) {
    napi_value value;
    VMP_NAPI_CHECK(check(napi_create_int32(env_, v, &value),
                         "Failed to convert a signed 32-bit integer into a napi number"));
    return set(obj, k, value);
  }
  BindingStatus set_i64(napi_value obj, Key k, int64_t v) {
    napi_value value;
    VMP_NAPI_CHECK(check(napi_create_int64(env_, v, &value),
                         "Failed to convert a signed 64-bit integer into a napi number"));
    return set(obj, k, value);
  }
  BindingStatus set_bool(napi_value obj, Key k, bool v) {
    napi_value value;
    VMP_NAPI_CHECK(check(napi_get_boolean(env_, v, &value),
                         "Failed to convert a boolean into a napi boolean"));
    return set(obj, k, value);
  }
  BindingStatus set_text(napi_value obj, Key k, std::string_view v) {
    VMP_NAPI_TRY(napi_value value, text(v));
    return set(obj, k, value);
  }
  BindingStatus set_sha1(napi_value obj, Key k, const model::Sha1Hash& h) {
    scratch_.clear();
    support::append_hex(scratch_, h.bytes);
    return set_text(obj, k, scratch_);
  }
  BindingStatus set_text_list(napi_value obj, Key k, const std::vector<std::string>& items) {
    VMP_NAPI_TRY(napi_value value, text_list(items));
    return set(obj, k, value);
  }

  BindingResult<napi_value> u32(uint32_t v) {
    napi_value value;
    VMP_NAPI_CHECK(check(napi_create_uint32(env_, v, &value),
                         "Failed to convert an unsigned 32-bit integer into a napi number"));
    return value;
  }
  // The byte length is always explicit, so a NUL inside a text survives.
  BindingResult<napi_value> text(std::string_view v) {
    napi_value value;
    VMP_NAPI_CHECK(check(napi_create_string_utf8(env_, v.data(), v.size(), &value),
                         "Failed to convert a native UTF-8 text into a napi string"));
    return value;
  }

  napi_env env_;
  std::array<napi_value, static_cast<size_t>(Key::kCount)> keys_{};
  std::string scratch_;  // hash texts of the header
};

}  // namespace

PreparedResult prepare_result(Manifest& manifest) {
  // Its tables are a few tens of KiB: kept off a worker's stack.
  auto preparer = std::make_unique<Preparer>();
  return preparer->run(manifest);
}

BindingResult<napi_value> prepared_to_js(napi_env env, PreparedResult&& prepared) {
  // Taking the result here releases it when the conversion ends, either way.
  PreparedResult owned = std::move(prepared);
  Converter converter(env);
  return converter.manifest(std::move(owned));
}

BindingResult<napi_value> manifest_to_js(napi_env env, Manifest&& manifest) {
  // Taking the record here releases it when the conversion ends, either way.
  Manifest owned = std::move(manifest);
  return prepared_to_js(env, prepare_result(owned));
}

}  // namespace vorlen_manifests_parser::binding
