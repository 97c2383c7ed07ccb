// The request body reader against a DOM parse of the same text
// (nlohmann::json), on a 1,000-line invoice and on a 2 MiB body made mostly
// of unlisted keys. Prints the time ratio of each pair at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "invoice/body_reader.hpp"
#include "json/parse.hpp"

namespace {

std::string invoice_with_lines(int lines) {
    std::string out = "{\n  \"operator_id\": \"7\", \"operator_name\": \"Caisse 2\", \"client_type\": \"PM\",\n"
                      "  \"client_ifu\": \"3201900001234\", \"client_name\": \"Soci\\u00e9t\\u00e9 Exemple\",\n"
                      "  \"isf\": \"ISF-000123\", \"invoice_number\": \"F-2024-000042\", \"vt\": \"FV\",\n"
                      "  \"products\": [\n";
    for (int i = 0; i < lines; ++i) {
        // Sized for one formatted line at the indexes used here; snprintf truncates rather than
        // overflows if a line ever grows past it.
        char line[320];
        // Each line varies with i: for i = 5 the price is 105.05 and the quantity 1 + 5 % 7 = 6.
        // Only the last line (i + 1 == lines) omits the trailing comma, which keeps the array
        // valid.
        std::snprintf(line, sizeof line,
                      "    {\"label\": \"Article num\\u00e9ro %d\", \"internal_code\": \"SKU-%06d\", \"tax\": \"B\", "
                      "\"price\": %d.%02d, \"quantity\": %d, \"specific_tax_rate\": \"5%%\"}%s\n",
                      i, i, 100 + i, i % 100, 1 + i % 7, i + 1 < lines ? "," : "");
        out += line;
    }
    out += "  ],\n  \"payments\": [{\"mode\": \"E\", \"amount\": 125000.5}, {\"mode\": \"V\", \"amount\": 42}],\n"
           "  \"supplementary_info\": [{\"lid\": \"1\", \"content\": \"Merci\"}]\n}\n";
    return out;
}

// Appends meta_N members until the text reaches target_size, so the result ends slightly past the
// target. Each member mixes numbers, escaped strings, literals and nested arrays and objects, so
// the reader must still get past every kind of value.
std::string unlisted_body(std::size_t target_size) {
    std::string out = "{\"isf\": \"ISF-1\", \"invoice_number\": \"F-1\", \"products\": [], \"payments\": [],\n";
    for (int i = 0; out.size() < target_size; ++i) {
        char member[400];
        std::snprintf(member, sizeof member,
                      " \"meta_%d\": {\"id\": %d, \"ratio\": -%d.25e-3, \"tags\": [\"alpha\", \"b\\u00eata\", "
                      "\"gamma \\\"quoted\\\"\"], \"ok\": true, \"none\": null, "
                      "\"nested\": [[1, 2, [3, {\"deep\": \"value %d\"}]], {}]},\n",
                      i, i, i, i);
        out += member;
    }
    // Every member above ends with a comma, so this closing member is needed for the object to
    // stay valid.
    out += " \"end\": 0\n}\n";
    return out;
}

// Built once on first call and then shared, which keeps text generation out of every timed loop;
// main's size printout triggers both builds before any benchmark runs.
const std::string& invoice_text() {
    static const std::string text = invoice_with_lines(1000);
    return text;
}
const std::string& unlisted_text() {
    static const std::string text = unlisted_body(2 * 1024 * 1024);
    return text;
}

void read_body(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto result = norvex::read_bill_input_json(text);
        // A failed read marks the run as errored and leaves the loop, so RatioReporter records no
        // time for it and main prints no ratio for that pair.
        if (!result.ok()) {
            state.SkipWithError(result.error().text().c_str());
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    // Throughput is iterations times body size: 200 iterations of the 2 MiB body report about 400
    // MiB processed.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void dom_parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto doc = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Times norvex::parse_json on the same text; its result is not checked, and main computes no ratio
// from it.
void cloud_parse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto result = norvex::parse_json(text);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Invoice1000_BodyReader(benchmark::State& s) { read_body(s, invoice_text()); }
void BM_Invoice1000_NlohmannDom(benchmark::State& s) { dom_parse(s, invoice_text()); }
void BM_Invoice1000_CloudParse(benchmark::State& s) { cloud_parse(s, invoice_text()); }
void BM_Unlisted2MiB_BodyReader(benchmark::State& s) { read_body(s, unlisted_text()); }
void BM_Unlisted2MiB_NlohmannDom(benchmark::State& s) { dom_parse(s, unlisted_text()); }
void BM_Unlisted2MiB_CloudParse(benchmark::State& s) { cloud_parse(s, unlisted_text()); }

BENCHMARK(BM_Invoice1000_BodyReader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Invoice1000_NlohmannDom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Invoice1000_CloudParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unlisted2MiB_BodyReader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unlisted2MiB_NlohmannDom)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Unlisted2MiB_CloudParse)->Unit(benchmark::kMicrosecond);

// Keeps the time per iteration of every run, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by benchmark name, which for these registrations is the function name that main looks
    // up.
    std::map<std::string, double> seconds_per_iteration;

    // Records each run's time and then hands the runs to ConsoleReporter, so the usual console
    // table still prints.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.iterations > 0 && !run.error_occurred) {
                // Total real time divided by iterations: 0.6 s over 300 iterations gives 0.002 s
                // per iteration.
                seconds_per_iteration[run.benchmark_name()] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Any argument Google Benchmark did not consume ends the program with status 1 before anything
    // runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::printf("invoice: %zu bytes, unlisted-key body: %zu bytes\n", invoice_text().size(), unlisted_text().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    for (const char* name : {"BM_Invoice1000", "BM_Unlisted2MiB"}) {
        auto ours = reporter.seconds_per_iteration.find(std::string(name) + "_BodyReader");
        auto dom = reporter.seconds_per_iteration.find(std::string(name) + "_NlohmannDom");
        // A pair with a missing or errored run prints no ratio line.
        if (ours == reporter.seconds_per_iteration.end() || dom == reporter.seconds_per_iteration.end()) continue;
        // Above 1 means the body reader is faster: a 4 ms DOM parse against a 1.6 ms read gives
        // 2.50, which meets the 2x goal.
        const double ratio = dom->second / ours->second;
        std::printf("%s: read_bill_input_json is %.2fx faster than nlohmann::json::parse (goal: 2x) %s\n", name, ratio,
                    ratio >= 2.0 ? "OK" : "BELOW GOAL");
    }
    return 0;
}
