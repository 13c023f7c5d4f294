// The native core alone, no JavaScript: parse_manifest on a large binary and
// a large JSON manifest, and the floor it is held against, inflating and
// hashing the same payload with the same libraries.
//
//   vmp_bench <binary manifest> <JSON manifest> [benchmark flags]
//
// Prints the process's peak resident set on stderr at the end.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "lib.hpp"
#include "parser/reader.hpp"
#include "support/sha1.hpp"

namespace {

namespace vmp = vorlen_manifests_parser;

std::vector<uint8_t> g_binary;
std::vector<uint8_t> g_json;

std::vector<uint8_t> read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The zlib stream of the benchmark manifest: straight after its header, as
// the writer puts it. Its declared inflated size sizes the output, as the
// parser's own first guess does.
struct Stream {
  const uint8_t* data;
  size_t size;
  size_t inflated;
};
Stream stream_of(const std::vector<uint8_t>& file) {
  const uint32_t header_size = vmp::support::load_u32_le(file.data() + 4);
  const uint32_t inflated = vmp::support::load_u32_le(file.data() + 8);
  const uint32_t compressed = vmp::support::load_u32_le(file.data() + 12);
  return {file.data() + header_size, compressed, inflated};
}

// A fresh output buffer per run, as every parse needs one.
void BM_InflateAndSha1(benchmark::State& state) {
  const Stream s = stream_of(g_binary);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[s.inflated]);
    size_t got = 0;
    if (libdeflate_zlib_decompress(d, s.data, s.size, out.get(), s.inflated, &got) !=
        LIBDEFLATE_SUCCESS) {
      state.SkipWithError("the benchmark manifest does not inflate");
      break;
    }
    auto digest = vmp::support::sha1(vmp::support::Bytes(out.get(), got));
    benchmark::DoNotOptimize(digest);
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.inflated);
}

void BM_Inflate(benchmark::State& state) {
  const Stream s = stream_of(g_binary);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    std::unique_ptr<uint8_t[]> out(new uint8_t[s.inflated]);
    size_t got = 0;
    benchmark::DoNotOptimize(
        libdeflate_zlib_decompress(d, s.data, s.size, out.get(), s.inflated, &got));
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.inflated);
}

// The same inflate into one buffer kept across runs, as the parse's kept
// payload buffers allow: the floor without the allocation and first touch.
void BM_InflateKept(benchmark::State& state) {
  const Stream s = stream_of(g_binary);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::unique_ptr<uint8_t[]> out(new uint8_t[s.inflated]);
  for (auto _ : state) {
    size_t got = 0;
    benchmark::DoNotOptimize(
        libdeflate_zlib_decompress(d, s.data, s.size, out.get(), s.inflated, &got));
  }
  libdeflate_free_decompressor(d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.inflated);
}

// Bytes to Manifest. The Manifest is released outside the timed region: in
// the add-on that happens while its JavaScript values are made.
void parse_bench(benchmark::State& state, const std::vector<uint8_t>& input) {
  for (auto _ : state) {
    vmp::Result<vmp::Manifest> m = vmp::parse_manifest(vmp::support::Bytes(input));
    if (!m.ok()) {
      state.SkipWithError(m.error().text().c_str());
      break;
    }
    state.PauseTiming();
    { auto dropped = std::move(m); }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * input.size());
}
void BM_ParseBinary(benchmark::State& state) {
  parse_bench(state, g_binary);
}
void BM_ParseJson(benchmark::State& state) {
  parse_bench(state, g_json);
}

}  // namespace

BENCHMARK(BM_InflateAndSha1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InflateKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <binary manifest> <JSON manifest> [benchmark flags]\n",
                 argv[0]);
    return 2;
  }
  g_binary = read_file(argv[1]);
  g_json = read_file(argv[2]);
  if (g_binary.size() < 41 || g_json.empty()) {
    std::fprintf(stderr, "could not read the benchmark manifests\n");
    return 2;
  }
  argv[2] = argv[0];
  int rest = argc - 2;
  benchmark::Initialize(&rest, argv + 2);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr, "peak RSS KiB: %ld\n", usage.ru_maxrss);
  return 0;
}
