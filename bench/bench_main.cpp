// The common main of the benchmark programs: Google Benchmark's console
// output, followed by one ratio per pair of benchmarks that measure the same
// work in this project and in a reference.
//
// Benchmarks are named "<group>/<implementation>/<rest>", for instance
// "crc32/upfw/65536" and "crc32/zlib/65536". For every name whose
// implementation is "upfw" and every other implementation with the same
// group and rest, the table gives upfw's throughput divided by the other's
// (above 1: upfw is faster). Both come from the same run of the same
// program, so drift between runs cancels out. With --benchmark_repetitions
// the medians are compared.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Name {
    std::string key;   // group and rest, the implementation left out
    std::string impl;  // second component
};

std::optional<Name> split_name(const std::string& name) {
    const auto first = name.find('/');
    if (first == std::string::npos) return std::nullopt;
    const auto second = name.find('/', first + 1);
    const std::string impl = name.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    std::string key = name.substr(0, first);
    if (second != std::string::npos) key += name.substr(second);
    return Name{key, impl};
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end()) continue;
            const std::string name = run.run_name.str();
            Throughput& t = throughput_[name];
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") t.median = rate->second.value;
            } else {
                t.sum += rate->second.value;
                ++t.count;
            }
            if (t.order == 0) t.order = ++seen_;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::vector<std::pair<std::size_t, std::string>> lines;
        for (const auto& [name, ours] : throughput_) {
            const auto split = split_name(name);
            if (!split || split->impl != "upfw") continue;
            for (const auto& [other_name, theirs] : throughput_) {
                const auto other = split_name(other_name);
                if (!other || other->impl == "upfw" || other->key != split->key) continue;
                char line[256];
                std::snprintf(line, sizeof line, "%-40s upfw/%-8s %6.2f", split->key.c_str(), other->impl.c_str(),
                              ours.value() / theirs.value());
                lines.emplace_back(ours.order, line);
            }
        }
        if (lines.empty()) return;
        std::sort(lines.begin(), lines.end());
        auto& out = GetOutputStream();
        out << "\nThroughput ratios (this run):\n";
        for (const auto& [order, line] : lines) out << line << '\n';
    }

private:
    struct Throughput {
        double sum = 0;
        int count = 0;
        double median = -1;
        std::size_t order = 0;
        double value() const { return median >= 0 ? median : sum / count; }
    };
    std::map<std::string, Throughput> throughput_;
    std::size_t seen_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Colours only on a terminal, as Google Benchmark's own reporter does.
    RatioReporter reporter(::isatty(1) != 0 ? benchmark::ConsoleReporter::OO_ColorTabular
                                            : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
