// The JSON route: recognition, and the conversion of the document records into
// the same Manifest the binary route yields. The document has no header, no
// chunk list and no section sizes, so those are filled with fixed values and
// digests derived from the document itself.
#include "types/json_manifest.hpp"

#include <cstring>
#include <span>
#include <utility>

#include "json/reader.hpp"
#include "support/endian.hpp"
#include "support/log.hpp"
#include "support/sha1.hpp"
#include "support/siphash.hpp"
#include "support/uuid.hpp"
#include "types/json_document.hpp"
#include "types/json_plain.hpp"

namespace vorlen_manifests_parser::types {

using model::ChunkDataList;
using model::ChunkInfo;
using model::ChunkPart;
using model::FileManifestList;
using model::Manifest;
using model::ManifestMeta;

namespace {

constexpr uint32_t kJsonChunkSize = 1048576;

constexpr uint8_t kExecutableFlag = 4;

enum class IntFault { None, Empty, InvalidDigit, TooLarge };

const char* reason(IntFault f) {
  switch (f) {
    case IntFault::Empty:
      return "cannot parse integer from empty string";
    case IntFault::InvalidDigit:
      return "invalid digit found in string";
    case IntFault::TooLarge:
      return "number too large to fit in target type";
    case IntFault::None:
      break;
  }
  return "";
}

// An optional '+', then one or more ASCII digits, at most `max`. Characters are
// judged left to right, so "4294967296x" is too large before it is ill-formed.
IntFault parse_unsigned(std::string_view s, uint64_t max, uint64_t& out) {
  if (s.empty()) return IntFault::Empty;
  size_t i = 0;
  if (s[0] == '+') {
    if (s.size() == 1) return IntFault::InvalidDigit;
    i = 1;
  }
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return IntFault::InvalidDigit;
    const auto d = static_cast<uint64_t>(c - '0');
    if (v > (max - d) / 10) return IntFault::TooLarge;
    v = v * 10 + d;
  }
  out = v;
  return IntFault::None;
}

// `text` is scratch space, reused so that a chunk costs no allocation.
ChunkInfo make_chunk(const model::Guid& guid, std::string& text) {
  text.clear();
  guid.append_text(text);
  support::SipHasher13 hasher(0, 0);
  hasher.update(support::as_bytes(text));
  const uint8_t terminator = 0xFF;
  hasher.update(std::span<const uint8_t>(&terminator, 1));

  ChunkInfo chunk;
  chunk.guid = guid;
  chunk.hash = hasher.finish();
  chunk.sha_hash.bytes = support::sha1(support::as_bytes(text));
  chunk.group = 0;
  chunk.window_size = kJsonChunkSize;
  chunk.file_size = kJsonChunkSize;
  return chunk;
}

}  // namespace

bool is_json_manifest(support::Bytes input) {
  if (input.empty() || input[0] != '{') return false;
  if (!support::is_valid_utf8(input)) return false;
  static constexpr std::string_view kKeys[] = {"ManifestFileVersion", "FileManifestList"};
  uint32_t found = 0;
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  return json::is_well_formed(text, kKeys, found) && found == 0b11;
}

Result<int32_t> parse_version_text(std::string_view text) {
  // Only the last eight bytes count, which keeps the value within 99,999,999.
  if (text.size() > 8) text = text.substr(text.size() - 8);
  uint64_t v = 0;
  const IntFault f = parse_unsigned(text, UINT32_MAX, v);
  if (f != IntFault::None) {
    return ParseError::invalid_data(std::string("Invalid version format: ") + reason(f));
  }
  return static_cast<int32_t>(v);
}

Result<int32_t> parse_app_id(std::string_view text) {
  uint64_t v = 0;
  const IntFault f = parse_unsigned(text, UINT32_MAX, v);
  if (f != IntFault::None) {
    return ParseError::invalid_data(std::string("Invalid app ID format: ") + reason(f));
  }
  // The field is signed; ids above 2^31 keep their bits and read as negative.
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

Result<std::array<uint8_t, 16>> parse_guid(std::string_view text) {
  support::UuidParse parsed = support::parse_uuid(text);
  if (!parsed.bytes) return ParseError::invalid_data("Invalid GUID: " + parsed.fault);
  return *parsed.bytes;
}

Result<uint32_t> parse_number_text(std::string_view text) {
  uint32_t plain = 0;
  if (plain_number(text, plain)) return plain;
  uint64_t v = 0;
  const IntFault f = parse_unsigned(text, UINT64_MAX, v);
  if (f != IntFault::None) {
    return ParseError::invalid_data("Invalid number string '" + std::string(text) +
                                    "': " + reason(f));
  }
  return static_cast<uint32_t>(v);  // the low 32 bits
}

Result<std::array<uint8_t, 20>> decode_file_hash(std::string_view text) {
  if (text.size() != 60) {
    return ParseError::invalid_data("Invalid file hash length: " + std::to_string(text.size()));
  }
  std::array<uint8_t, 20> out{};
  if (plain_hash(text, out)) return out;
  for (size_t k = 0; k < 20; ++k) {
    const std::string_view group = text.substr(k * 3, 3);
    uint64_t v = 0;
    const IntFault f = parse_unsigned(group, 255, v);
    if (f != IntFault::None) {
      // A group may cut a multi-byte character; its pieces show as U+FFFD.
      return ParseError::invalid_data("Invalid hash byte '" +
                                      support::utf8_lossy(support::as_bytes(group)) +
                                      "': " + reason(f));
    }
    out[k] = static_cast<uint8_t>(v);
  }
  return out;
}

namespace {

std::array<uint8_t, 20> head_digest(const JsonManifest& d, size_t file_count) {
  support::Sha1 sha;
  sha.update(support::as_bytes(d.manifest_file_version));
  sha.update(support::as_bytes(d.app_id));
  sha.update(support::as_bytes(d.app_name));
  sha.update(support::as_bytes(d.build_version));
  sha.update(support::as_bytes(d.launch_exe));
  sha.update(support::as_bytes(std::to_string(file_count)));
  return sha.finish();
}

// The Manifest's texts view the document's: the input, and the decoded
// texts, which the Manifest takes over.
Result<Manifest> convert_document(JsonManifest& document) {
  JsonManifest& head = document;
  const std::array<uint8_t, 20> digest = head_digest(head, document.files.size());
  VMP_TRY(const int32_t version, parse_version_text(head.manifest_file_version));
  VMP_TRY(const int32_t app_id, parse_app_id(head.app_id));

  Manifest manifest;
  manifest.header.sha1_hash.bytes = digest;
  manifest.header.version = version;

  ManifestMeta& meta = manifest.meta.emplace();
  meta.is_file_data = head.is_file_data;
  meta.app_id = app_id;
  meta.app_name = model::Text(head.app_name);
  meta.build_version = model::Text(head.build_version);
  meta.launch_exe = model::Text(head.launch_exe);
  meta.launch_command = model::Text(head.launch_command);
  meta.prereq_ids.reserve(head.prereq_ids.size());
  for (const std::string_view id : head.prereq_ids) meta.prereq_ids.emplace_back(id);
  meta.prereq_name = model::Text(head.prereq_name);
  meta.prereq_path = model::Text(head.prereq_path);
  meta.prereq_args = model::Text(head.prereq_args);

  // Every GUID is decoded before any offset, size or hash, so a bad GUID
  // anywhere wins over other faults. Texts in their usual form were decoded
  // as they were read and cannot fail; the others are decoded here, in the
  // same order as if every text were.
  static_assert(kPartBytes == ChunkPart::kBytes && kPartGuidAt == 4);
  // The parts' stored form is the one the reading wrote; the Manifest keeps
  // it, and the files view it.
  std::vector<uint8_t>& stored = manifest.bytes.parts = std::move(document.part_bytes);
  const std::vector<JsonPartText>& unusual = document.unusual;
  for (const JsonPartText& t : unusual) {
    if (t.field != JsonFileChunkPart::kGuid) continue;
    VMP_TRY(const auto bytes, parse_guid(t.text));
    std::memcpy(stored.data() + t.part * ChunkPart::kBytes + kPartGuidAt, bytes.data(), 16);
  }
  const size_t n = stored.size() / ChunkPart::kBytes;
  const auto guid_at = [&](size_t i) {
    return ChunkPart::guid_at(stored.data() + i * ChunkPart::kBytes);
  };
  // Entries in order of first appearance, so outputs are reproducible. The
  // lookups miss the cache, so each key's slot is fetched a few parts ahead;
  // the map takes its hash keys when it first has room, so that comes first.
  ChunkDataList& chunks = manifest.chunk_list.emplace();
  model::GuidMap& lookup = chunks.chunk_lookup;
  lookup.reserve(1);
  constexpr size_t kAhead = 8;
  std::array<uint64_t, kAhead> hashes{};
  for (size_t i = 0; i < n && i < kAhead; ++i) {
    hashes[i] = lookup.hash(guid_at(i));
    lookup.prefetch(hashes[i]);
  }
  std::string guid_text;
  chunks.elements.reserve(n);
  // Each part's entry, kept so that nothing looks it up again.
  std::vector<uint32_t> entries(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t h = hashes[i % kAhead];
    if (i + kAhead < n) {
      hashes[i % kAhead] = lookup.hash(guid_at(i + kAhead));
      lookup.prefetch(hashes[i % kAhead]);
    }
    const model::Guid guid = guid_at(i);
    if (const std::optional<uint32_t> known = lookup.find(guid, h)) {
      entries[i] = *known;
    } else {
      entries[i] = static_cast<uint32_t>(chunks.elements.size());
      lookup.insert_or_assign(guid, entries[i]);
      chunks.elements.push_back(make_chunk(guid, guid_text));
    }
  }
  chunks.count = static_cast<uint32_t>(chunks.elements.size());

  FileManifestList& files = manifest.file_list.emplace();
  const size_t file_count = document.files.size();
  files.count = static_cast<uint32_t>(file_count);
  model::FileColumns& out = files.file_manifest_list;
  out.filenames.reserve(file_count);
  out.part_starts.reserve(file_count);
  out.part_ends.reserve(file_count);
  out.file_sizes.reserve(file_count);
  // The SHA-1s, then the flags, in the binary route's column form.
  std::vector<uint8_t>& file_bytes = manifest.bytes.files;
  file_bytes.assign(file_count * 21, 0);
  size_t next_unusual = 0;
  for (size_t j = 0; j < file_count; ++j) {
    const JsonFileManifest& jf = document.files[j];
    const size_t end = jf.first_part + jf.part_count;
    for (; next_unusual < unusual.size() && unusual[next_unusual].part < end; ++next_unusual) {
      const JsonPartText& t = unusual[next_unusual];
      if (t.field == JsonFileChunkPart::kGuid) continue;
      VMP_TRY(const uint32_t value, parse_number_text(t.text));
      support::store_u32_le(
          stored.data() + t.part * ChunkPart::kBytes +
              (t.field == JsonFileChunkPart::kOffset ? kPartOffsetAt : kPartSizeAt),
          value);
    }
    uint64_t file_size = 0;
    const uint8_t* const first = stored.data() + jf.first_part * ChunkPart::kBytes;
    const uint8_t* at = first;
    for (size_t k = 0; k < jf.part_count; ++k, at += ChunkPart::kBytes) {
      file_size += support::load_u32_le(at + kPartSizeAt);
    }
    out.filenames.emplace_back(jf.filename);
    uint8_t* const sha = file_bytes.data() + j * 20;
    if (jf.hash_decoded) {
      std::memcpy(sha, jf.hash_bytes.data(), 20);
    } else {
      VMP_TRY(const auto bytes, decode_file_hash(jf.file_hash));
      std::memcpy(sha, bytes.data(), 20);
    }
    file_bytes[file_count * 20 + j] = jf.is_unix_executable.value_or(false) ? kExecutableFlag : 0;
    // Files take their parts in order: a file's run ends where the next begins.
    out.part_starts.push_back(first);
    out.part_ends.push_back(static_cast<uint32_t>(end));
    out.file_sizes.push_back(file_size);
  }
  out.sha_hashes = support::Bytes(file_bytes.data(), file_count * 20);
  out.meta_flags = support::Bytes(file_bytes.data() + file_count * 20, file_count);
  for (uint32_t& e : entries) e = ChunkPart::naming_code(e);
  out.part_entries = std::move(entries);
  manifest.bytes.texts = std::move(document.decoded);
  return manifest;
}

}  // namespace

Result<Manifest> parse_json_manifest(support::Bytes input) {
  VMP_INFO(log::targets::kRoot, "Detected JSON manifest format");
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  VMP_TRY(JsonManifest document, read_manifest_document(text));
  return convert_document(document);
}

std::optional<Result<Manifest>> try_parse_json_manifest(support::Bytes input) {
  if (input.empty() || input[0] != '{') return std::nullopt;
  // A document that reads through is well-formed JSON holding both keys, and
  // UTF-8 throughout (the reading checks every string, and nothing else can
  // hold a byte beyond ASCII), so it is recognised without a separate scan.
  // Only a failed read needs that scan, to tell a broken JSON manifest from
  // input for the binary route. Reading logs nothing, so the line below
  // keeps its place.
  const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
  Result<JsonManifest> document = read_manifest_document(text, /*check_utf8=*/true);
  if (!document.ok() && !is_json_manifest(input)) return std::nullopt;
  VMP_INFO(log::targets::kRoot, "Detected JSON manifest format");
  if (!document.ok()) return Result<Manifest>(std::move(document).error());
  return convert_document(document.value());
}

}  // namespace vorlen_manifests_parser::types
