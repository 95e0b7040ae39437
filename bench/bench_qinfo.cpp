// Cost of one qinfo_collect on the simulated device (run inside the
// sandbox), next to the baseline of reading the release file once.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "qinfolib.h"

static void baseline_read_release_file(benchmark::State &state) {
    char buf[4096];
    for (auto _ : state) {
        FILE *f = std::fopen("/etc/os-release", "r");
        std::size_t n = f ? std::fread(buf, 1, sizeof buf, f) : 0;
        if (f) std::fclose(f);
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(baseline_read_release_file);

static void qinfo_collect_whole_record(benchmark::State &state) {
    qinfo_record r;
    for (auto _ : state) {
        qinfo_collect(&r);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(qinfo_collect_whole_record);

BENCHMARK_MAIN();
