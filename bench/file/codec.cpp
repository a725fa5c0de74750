// Decoding throughput (bytes of output per second) on 64 MiB of mixed data:
// LzDecode and HuffmanDecode against zlib's inflate of the same data, and
// memcpy of it as the limit. The counters give each coded size as a ratio.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "Encoders.h"
#include "file/VnCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kDataSize = size_t{64} << 20;
constexpr size_t kChunk = size_t{64} << 10;

// Chunks of 64 KiB, each text-like (words of model and script files),
// random, or runs of repeated bytes, in a random order.
Bytes MixedData() {
  static const char* const kWords[] = {"vertex ",   "normal ",   "0.000000 ", "1.000000 ", "-0.5 ",
                                       "material ", "texture ",  "\"a.png\" ", "{\n",      "}\n",
                                       "\t",        "face 3 ",   "if ",       "return ",   "Object "};
  // The fixed seed gives every run of one build the same corpus, so its figures can be compared
  // between runs.
  std::mt19937 rng(2024);
  Bytes data;
  data.reserve(kDataSize);
  while (data.size() < kDataSize) {
    const size_t end = data.size() + kChunk;
    switch (rng() % 3) {
      case 0:
        while (data.size() < end) {
          // The modulus must equal the number of entries in kWords, 15; a larger one would read
          // past the table.
          const char* word = kWords[rng() % 15];
          data.insert(data.end(), word, word + strlen(word));
          if (rng() % 8 == 0) data.push_back(static_cast<uint8_t>('0' + rng() % 10));
        }
        break;
      case 1:
        while (data.size() < end) data.push_back(static_cast<uint8_t>(rng()));
        break;
      default:
        while (data.size() < end) data.insert(data.end(), 1 + rng() % 300, static_cast<uint8_t>(rng()));
        break;
    }
    // The loops above stop only once the size has reached end, so a word or run may overshoot it.
    // Cutting back to end keeps every chunk exactly 64 KiB: a run of 300 bytes begun 100 bytes
    // before end loses its last 200.
    data.resize(end);
  }
  data.resize(kDataSize);
  return data;
}

// The members are initialised in the order they are declared, so data must stay first: the three
// coded forms are made from it.
struct Corpus {
  Bytes data = MixedData();
  Bytes lz = LzEncode(data);
  Bytes huffman = HuffmanEncode(data);
  Bytes deflated = Deflate(data);

  static Bytes Deflate(const Bytes& data) {
    uLongf size = compressBound(data.size());
    Bytes out(size);
    // compress2 takes the capacity of out in size and leaves the coded length there, hence the
    // resize below. On failure the result is empty, which BM_ZlibInflate then reports as a failed
    // inflate.
    if (compress2(out.data(), &size, data.data(), data.size(), Z_DEFAULT_COMPRESSION) != Z_OK) return {};
    out.resize(size);
    return out;
  }
};

const Corpus& TheCorpus() {
  // Built on the first call and kept, as the library may call a benchmark function several times.
  // The benchmarks call this before their timed loops, so the encoding is never measured.
  static const Corpus corpus;
  return corpus;
}

void Report(benchmark::State& state, size_t codedSize) {
  // Counts decoded bytes, not coded ones, so the rates of all the decoders and of memcpy compare
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kDataSize));
  state.counters["ratio"] = static_cast<double>(codedSize) / static_cast<double>(kDataSize);
}

void BM_Memcpy(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  Bytes out(kDataSize);
  for (auto _ : state) {
    memcpy(out.data(), corpus.data.data(), kDataSize);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  Report(state, kDataSize);
}

void BM_LzDecode(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  Bytes out(kDataSize);
  for (auto _ : state) {
    // After SkipWithError the loop must be left by hand, hence the break.
    if (LzDecode(corpus.lz.data(), corpus.lz.size(), out.data(), out.size()) != static_cast<int64_t>(kDataSize)) {
      state.SkipWithError("LzDecode failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  // Compared once after the loop, so the check costs no measured time.
  if (out != corpus.data) state.SkipWithError("LzDecode output differs");
  Report(state, corpus.lz.size());
}

void BM_HuffmanDecode(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  Bytes out(kDataSize);
  for (auto _ : state) {
    if (HuffmanDecode(corpus.huffman.data(), corpus.huffman.size(), out.data(), out.size()) !=
        static_cast<int64_t>(kDataSize)) {
      state.SkipWithError("HuffmanDecode failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  if (out != corpus.data) state.SkipWithError("HuffmanDecode output differs");
  Report(state, corpus.huffman.size());
}

void BM_ZlibInflate(benchmark::State& state) {
  const Corpus& corpus = TheCorpus();
  Bytes out(kDataSize);
  for (auto _ : state) {
    // Reset on each pass, because uncompress overwrites the capacity with the length it produced.
    uLongf size = out.size();
    if (uncompress(out.data(), &size, corpus.deflated.data(), corpus.deflated.size()) != Z_OK ||
        size != kDataSize) {
      state.SkipWithError("inflate failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  if (out != corpus.data) state.SkipWithError("inflate output differs");
  Report(state, corpus.deflated.size());
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LzDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HuffmanDecode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
