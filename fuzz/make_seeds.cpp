// Writes the small seed corpora of the fuzz targets with the test-support
// writers:  vmp_make_seeds fuzz/seeds
// Each seed covers one route or recovery, so that the fuzzer starts from
// inputs that already get deep into the parsers.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "container_writer.hpp"
#include "section_writer.hpp"

using namespace vorlen_manifests_parser::testing;
namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Creates the directory when needed and truncates an existing seed, so a rerun replaces files of
// the same name and leaves others in place.
void write_seed(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

Bytes bytes_of(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Section payloads: valid at every data version, and each recovery of the
// file list once.
std::vector<std::pair<std::string, Bytes>> payloads() {
  // The order matters: main reuses entries 1, 2 and 4 by position for whole manifests, so a new
  // payload goes at the end unless those indices change too.
  std::vector<std::pair<std::string, Bytes>> out;
  out.emplace_back("sample-v2", write_payload(sample_payload_model()));

  // With the meta at version 0, check_meta expects no build ID, and check_files expects empty MIME
  // types for a version 0 file list.
  PayloadModel v0 = sample_payload_model();
  v0.meta.data_version = 0;
  v0.files.data_version = 0;
  out.emplace_back("meta-v0-files-v0", write_payload(v0));

  PayloadModel v1 = sample_payload_model();
  v1.files.data_version = 1;
  v1.meta.framing.padding = Bytes(10, 0xee);
  v1.meta.prereq_ids = {};
  out.emplace_back("files-v1-meta-padded", write_payload(v1));

  PayloadModel no_meta = sample_payload_model();
  // Only the declared size changes. check_manifest accepts a binary manifest without a meta but
  // still wants both lists.
  no_meta.meta.framing.data_size = 0;
  out.emplace_back("meta-refused", write_payload(no_meta));

  PayloadModel recover = sample_payload_model();
  // One more than the 10000 parts per file that check_files tolerates.
  recover.files.files[0].part_count = 10001;
  recover.files.files[2].parts[0].parent = test_guid(999);
  out.emplace_back("parts-recovered", write_payload(recover));

  PayloadModel cut = sample_payload_model();
  FileListLayout layout;
  // This first write serves only the layout: its output is dropped, and the recorded offset places
  // the cut six bytes into the MIME types when write_payload writes the list again.
  write_file_list(cut.files, &layout);
  cut.files.framing.truncate_to = layout.mime_types + 6;
  out.emplace_back("v2-cut-in-mime", write_payload(cut));

  PayloadModel names = sample_payload_model();
  // Ten bytes: "caf" (3), a two-byte é, a slash, a three-byte character, and 0xFF, which never
  // occurs in UTF-8. check_text still demands valid UTF-8 from the decoded name.
  names.files.files[1].filename = std::string("caf\xc3\xa9/\xe6\x97\xa5\xff", 10);
  names.files.files[1].install_tags = {Str("tag", 0xFFFFFFFF)};
  names.files.files[1].install_tags.declared_count = 1;
  out.emplace_back("odd-strings", write_payload(names));

  PayloadModel dup = sample_payload_model();
  // The copy shares its GUID with chunk 0 but not its hash. check_chunks wants a lookup at or
  // after each element's own index, so with the copy at index n both must resolve to n: the last
  // duplicate wins.
  dup.chunks.chunks.push_back(dup.chunks.chunks[0]);
  dup.chunks.chunks.back().hash = 0xffffffffffffffff;
  out.emplace_back("duplicate-guid", write_payload(dup));
  return out;
}

// Mixes the accepted shapes: files and parts as objects and as arrays, GUIDs hyphenated, braced,
// with a urn prefix and as bare hex. The AppID is 2^32 - 1, the largest unsigned 32-bit value, and
// one part's size is 2^32 + 1, which needs 64 bits.
const char* kJsonManifest = R"({
  "ManifestFileVersion": "013000000000",
  "bIsFileData": false,
  "AppID": "4294967295",
  "AppNameString": "Sample \u00e9\ud83d\ude00",
  "BuildVersionString": "1.0",
  "LaunchExeString": "bin/game.exe",
  "LaunchCommand": "-fast",
  "PrereqIds": ["a", "b"],
  "PrereqName": "",
  "PrereqPath": "",
  "PrereqArgs": "",
  "Unknown": {"nested": [1, 2.5e3, -0, null, true, "x\n\t\"\\"]},
  "FileManifestList": [
    {"Filename": "bin/game.exe",
     "FileHash": "001002003004005006007008009010011012013014015016017018019020",
     "bIsUnixExecutable": true,
     "FileChunkParts": [
       {"Guid": "00112233-4455-6677-8899-aabbccddeeff", "Offset": "0", "Size": "1000"},
       {"Guid": "{00112233-4455-6677-8899-AABBCCDDEEFF}", "Offset": "+16", "Size": "4294967297"}
     ]},
    ["data/pak0.pak", "255255255255255255255255255255255255255255255255255255255255", null,
     [["urn:uuid:ffeeddcc-bbaa-9988-7766-554433221100", "250", "4096"],
      {"Size": "1", "Offset": "2", "Guid": "FFEEDDCCBBAA99887766554433221100"}]]
  ]
})";

const char* kJsonMinimal =
    R"({"ManifestFileVersion":"1","bIsFileData":true,"AppID":"1","AppNameString":"",)"
    R"("BuildVersionString":"","LaunchExeString":"","LaunchCommand":"","PrereqIds":[],)"
    R"("PrereqName":"","PrereqPath":"","PrereqArgs":"","FileManifestList":[]})";

// Each fails one decoding rule of the conversion.
const char* kJsonFaults[] = {
    R"({"ManifestFileVersion": 1, "FileManifestList": null})",
    R"({"ManifestFileVersion":"1","FileManifestList":[],"AppID":"1","AppID":"2"})",
    R"({"ManifestFileVersion":"1.0","bIsFileData":true,"AppID":"1","AppNameString":"","BuildVersionString":"","LaunchExeString":"","LaunchCommand":"","PrereqIds":[],"PrereqName":"","PrereqPath":"","PrereqArgs":"","FileManifestList":[["f","0",null]]})",
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seeds-dir>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];

  const auto sections = payloads();
  for (const auto& [name, payload] : sections) write_seed(root / "fuzz_sections", name, payload);

  const fs::path whole = root / "fuzz_parse_manifest";
  const Bytes sample = write_payload(sample_payload_model());
  write_seed(whole, "zlib-default", build_manifest({}, sample));
  {
    ContainerOptions o;
    o.zlib_level = 1;
    // 0x78 0x5e is a valid zlib header by itself (0x785e = 30814 = 31 * 994), so a search for the
    // stream can meet a false start in the junk.
    o.junk = {0x00, 0x78, 0x5e, 0x11, 0x22};
    write_seed(whole, "zlib-after-junk", build_manifest(o, sections[1].second));
  }
  {
    ContainerOptions o;
    o.storage = Storage::Raw;
    o.with_version = false;
    write_seed(whole, "stored-no-version", build_manifest(o, sections[2].second));
  }
  {
    ContainerOptions o;
    o.storage = Storage::ZlibAtOffset9;
    o.zlib_level = 9;
    o.junk = Bytes(9, 0x09);
    write_seed(whole, "zlib-at-offset-9", build_manifest(o, sections[4].second));
  }
  {
    ContainerOptions o;
    // Counted from the end, 0 is the stream's last byte, part of the four-byte Adler-32 trailer:
    // the deflated data stays intact and only the checksum is wrong.
    o.stream_flip_from_end = 0;
    write_seed(whole, "adler-mismatch", build_manifest(o, sample));
  }
  {
    ContainerOptions o;
    o.stored_as = 0x03;
    write_seed(whole, "encrypted", build_manifest(o, sample));
  }
  write_seed(whole, "json", bytes_of(kJsonManifest));

  const fs::path json = root / "fuzz_json";
  write_seed(json, "full", bytes_of(kJsonManifest));
  write_seed(json, "minimal", bytes_of(kJsonMinimal));
  int n = 0;
  // Seeds are numbered by array position, so inserting a document renames those after it.
  for (const char* doc : kJsonFaults)
    write_seed(json, "fault-" + std::to_string(n++), bytes_of(doc));
  return 0;
}
