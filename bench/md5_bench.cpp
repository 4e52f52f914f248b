// Throughput of our MD5 against OpenSSL's, over one large buffer fed in the
// chunks the file reader uses. Ends with ours/OpenSSL (of the medians when
// repeated) and cycles per byte at the clock the benchmark library reports.
// A steady ratio wants the two interleaved on one core:
//   taskset -c 7 md5_bench --benchmark_repetitions=10
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "md5file/md5.hpp"
#include "md5file/md5file.hpp"

namespace {

constexpr std::size_t BUFFER_SIZE = std::size_t{256} << 20;

const std::vector<unsigned char>& input() {
  static const std::vector<unsigned char> bytes = [] {
    std::vector<unsigned char> v(BUFFER_SIZE);
    std::mt19937_64 random(1321);
    for (auto& byte : v) {
      byte = static_cast<unsigned char>(random());
    }
    return v;
  }();
  return bytes;
}

void count_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * BUFFER_SIZE));
}

void BM_Md5Ours(benchmark::State& state) {
  const auto& bytes = input();
  for (auto _ : state) {
    dropsum::Md5 md5;
    for (std::size_t at = 0; at < bytes.size(); at += dropsum::READ_CHUNK_SIZE) {
      md5.update(bytes.data() + at, dropsum::READ_CHUNK_SIZE);
    }
    auto digest = md5.finalize();
    benchmark::DoNotOptimize(digest);
  }
  count_bytes(state);
}

void BM_Md5OpenSsl(benchmark::State& state) {
  const auto& bytes = input();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  for (auto _ : state) {
    EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr);
    for (std::size_t at = 0; at < bytes.size(); at += dropsum::READ_CHUNK_SIZE) {
      EVP_DigestUpdate(context.get(), bytes.data() + at, dropsum::READ_CHUNK_SIZE);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &digest_size);
    benchmark::DoNotOptimize(digest);
  }
  count_bytes(state);
}

BENCHMARK(BM_Md5Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Md5OpenSsl)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console output, then one line with the ratio of the two throughputs:
// the medians when the runs are repeated, else the single runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour codes only for a terminal: in a pipe or a file they are noise.
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const bool wanted = run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : run.repetitions <= 1;
      if (wanted && run.counters.contains("bytes_per_second")) {
        throughput_[run.run_name.function_name] = run.counters.at("bytes_per_second").value;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const double hz = benchmark::CPUInfo::Get().cycles_per_second;
    for (const auto& [name, bytes_per_second] : throughput_) {
      std::printf("%s: %.2f cycles/byte at %.0f MHz\n", name.c_str(), hz / bytes_per_second, hz / 1e6);
    }
    if (throughput_.contains("BM_Md5Ours") && throughput_.contains("BM_Md5OpenSsl")) {
      std::printf("ours/OpenSSL throughput: %.3f\n", throughput_["BM_Md5Ours"] / throughput_["BM_Md5OpenSsl"]);
    }
  }

 private:
  std::map<std::string, double> throughput_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  input();  // built once, outside every timing
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
