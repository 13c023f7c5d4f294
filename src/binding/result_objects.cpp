#include "binding/result_objects.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlen_manifests_parser::binding {

namespace {

// Every property name of the result tree. Each is created at most once per
// conversion and reused for every object that carries it.
// clang-format off
#define VMP_RESULT_KEYS(X)                                                                  \
  X(header) X(meta) X(chunkList) X(fileList)                                                \
  X(headerSize) X(dataSizeUncompressed) X(dataSizeCompressed) X(sha1Hash) X(storedAs)       \
  X(version) X(guid) X(rollingHash) X(hashType)                                             \
  X(dataSize) X(dataVersion) X(featureLevel) X(isFileData) X(appId) X(appName)              \
  X(buildVersion) X(launchExe) X(launchCommand) X(prereqIds) X(prereqName) X(prereqPath)    \
  X(prereqArgs) X(buildId)                                                                  \
  X(count) X(elements) X(chunkLookup)                                                       \
  X(hash) X(shaHash) X(group) X(windowSize) X(fileSize)                                     \
  X(fileManifestList) X(filename) X(symlinkTarget) X(fileMetaFlags) X(installTags)          \
  X(chunkParts) X(mimeType)                                                                 \
  X(parentGuid) X(offset) X(size) X(chunk)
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

class Converter {
 public:
  explicit Converter(napi_env env) : env_(env) {}

  BindingResult<napi_value> manifest(Manifest&& m) {
    VMP_NAPI_TRY(napi_value obj, object());
    VMP_NAPI_TRY(napi_value header_obj, header(m.header));
    VMP_NAPI_CHECK(set(obj, Key::header, header_obj));
    if (m.meta) {
      VMP_NAPI_TRY(napi_value meta_obj, meta(*m.meta));
      VMP_NAPI_CHECK(set(obj, Key::meta, meta_obj));
      m.meta.reset();
    }
    if (m.chunk_list) {
      VMP_NAPI_TRY(napi_value list_obj, chunk_list(*m.chunk_list));
      VMP_NAPI_CHECK(set(obj, Key::chunkList, list_obj));
    }
    if (m.file_list) {
      VMP_NAPI_TRY(napi_value list_obj,
                   file_list(*m.file_list, m.chunk_list ? &*m.chunk_list : nullptr));
      VMP_NAPI_CHECK(set(obj, Key::fileList, list_obj));
    }
    return obj;
  }

 private:
  // ---- records ----------------------------------------------------------

  BindingResult<napi_value> header(const types::ManifestHeader& h) {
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

  BindingResult<napi_value> meta(const types::ManifestMeta& m) {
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

  BindingResult<napi_value> chunk_list(const types::ChunkDataList& list) {
    VMP_NAPI_TRY(napi_value obj, object());
    VMP_NAPI_CHECK(set_u32(obj, Key::dataSize, list.data_size));
    VMP_NAPI_CHECK(set_u8(obj, Key::dataVersion, list.data_version));
    VMP_NAPI_CHECK(set_u32(obj, Key::count, list.count));

    VMP_NAPI_TRY(napi_value elements, array(list.elements.size()));
    for (size_t i = 0; i < list.elements.size(); ++i) {
      VMP_NAPI_TRY(napi_value chunk_obj, chunk(list.elements[i]));
      VMP_NAPI_CHECK(set_element(elements, i, chunk_obj));
    }
    VMP_NAPI_CHECK(set(obj, Key::elements, elements));

    // Walking the entries in list order and keeping each GUID only at the
    // index the lookup holds gives every key once, in an order that does not
    // depend on the map's random keys.
    VMP_NAPI_TRY(napi_value lookup, object());
    for (size_t i = 0; i < list.elements.size(); ++i) {
      const parser::Guid& guid = list.elements[i].guid;
      const std::optional<uint32_t> at = list.chunk_lookup.find(guid);
      if (!at || *at != i) continue;
      scratch_.clear();
      guid.append_text(scratch_);
      napi_value key;
      VMP_NAPI_CHECK(
          check_with(napi_create_string_utf8(env_, scratch_.data(), scratch_.size(), &key),
                     [&] { return "Failed to create property key with `" + scratch_ + "`"; }));
      VMP_NAPI_TRY(napi_value index, u32(*at));
      VMP_NAPI_CHECK(check_with(napi_set_property(env_, lookup, key, index), [&] {
        return "Failed to set property with field `" + scratch_ + "`";
      }));
    }
    VMP_NAPI_CHECK(set(obj, Key::chunkLookup, lookup));
    return obj;
  }

  BindingResult<napi_value> chunk(const types::ChunkInfo& c) {
    VMP_NAPI_TRY(napi_value obj, object());
    scratch_.clear();
    c.guid.append_text(scratch_);
    VMP_NAPI_CHECK(set_text(obj, Key::guid, scratch_));
    VMP_NAPI_CHECK(set_text(obj, Key::hash, c.hash_text()));
    VMP_NAPI_CHECK(set_sha1(obj, Key::shaHash, c.sha_hash));
    VMP_NAPI_CHECK(set_u8(obj, Key::group, c.group));
    VMP_NAPI_CHECK(set_u32(obj, Key::windowSize, c.window_size));
    VMP_NAPI_CHECK(set_text(obj, Key::fileSize, c.file_size_text()));
    return obj;
  }

  BindingResult<napi_value> file_list(types::FileManifestList& list,
                                      const types::ChunkDataList* chunks) {
    VMP_NAPI_TRY(napi_value obj, object());
    VMP_NAPI_CHECK(set_u32(obj, Key::dataSize, list.data_size));
    VMP_NAPI_CHECK(set_u8(obj, Key::dataVersion, list.data_version));
    VMP_NAPI_CHECK(set_u32(obj, Key::count, list.count));
    VMP_NAPI_TRY(napi_value files, array(list.file_manifest_list.size()));
    for (size_t i = 0; i < list.file_manifest_list.size(); ++i) {
      VMP_NAPI_TRY(napi_value file_obj, file(list.file_manifest_list[i], chunks));
      VMP_NAPI_CHECK(set_element(files, i, file_obj));
      // The native file is no longer needed once its object exists.
      list.file_manifest_list[i] = types::FileManifest{};
    }
    VMP_NAPI_CHECK(set(obj, Key::fileManifestList, files));
    return obj;
  }

  BindingResult<napi_value> file(const types::FileManifest& f, const types::ChunkDataList* chunks) {
    VMP_NAPI_TRY(napi_value obj, object());
    VMP_NAPI_CHECK(set_text(obj, Key::filename, f.filename));
    VMP_NAPI_CHECK(set_text(obj, Key::symlinkTarget, f.symlink_target));
    VMP_NAPI_CHECK(set_sha1(obj, Key::shaHash, f.sha_hash));
    VMP_NAPI_CHECK(set_u8(obj, Key::fileMetaFlags, f.file_meta_flags));
    VMP_NAPI_CHECK(set_text_list(obj, Key::installTags, f.install_tags));
    VMP_NAPI_TRY(napi_value parts, array(f.chunk_parts.size()));
    for (size_t i = 0; i < f.chunk_parts.size(); ++i) {
      VMP_NAPI_TRY(napi_value part_obj, part(f.chunk_parts[i], chunks));
      VMP_NAPI_CHECK(set_element(parts, i, part_obj));
    }
    VMP_NAPI_CHECK(set(obj, Key::chunkParts, parts));
    // Stored unsigned, shown signed: a size with the top bit set arrives negative.
    VMP_NAPI_CHECK(set_i64(obj, Key::fileSize, static_cast<int64_t>(f.file_size)));
    VMP_NAPI_CHECK(set_text(obj, Key::mimeType, f.mime_type));
    return obj;
  }

  BindingResult<napi_value> part(const types::ChunkPart& p, const types::ChunkDataList* chunks) {
    VMP_NAPI_TRY(napi_value obj, object());
    VMP_NAPI_CHECK(set_u32(obj, Key::dataSize, p.data_size));
    scratch_.clear();
    p.parent_guid.append_text(scratch_);
    VMP_NAPI_CHECK(set_text(obj, Key::parentGuid, scratch_));
    VMP_NAPI_CHECK(set_u32(obj, Key::offset, p.offset));
    VMP_NAPI_CHECK(set_u32(obj, Key::size, p.size));
    // Every part gets its own chunk object, never one shared with the list or
    // with another part.
    if (p.chunk && chunks != nullptr && *p.chunk < chunks->elements.size()) {
      VMP_NAPI_TRY(napi_value chunk_obj, chunk(chunks->elements[*p.chunk]));
      VMP_NAPI_CHECK(set(obj, Key::chunk, chunk_obj));
    }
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
  BindingStatus set_sha1(napi_value obj, Key k, const parser::Sha1Hash& h) {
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
  std::string scratch_;  // GUID and hash texts, reused for every record
};

}  // namespace

BindingResult<napi_value> manifest_to_js(napi_env env, Manifest&& manifest) {
  // Taking the record here releases it when the conversion ends, either way.
  Manifest owned = std::move(manifest);
  Converter converter(env);
  return converter.manifest(std::move(owned));
}

}  // namespace vorlen_manifests_parser::binding
