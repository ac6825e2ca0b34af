// The Word package of a full print kit (200 cards, four teams, all four parts, a PNG and a
// JPEG): makeDocx alone, and the whole request from its JSON text to the package's bytes;
// and a hostile request, one row of 1000 empty cells followed by 1000 empty rows, from its
// JSON text to its refusal. The counter peak_rss_mib is the process's peak resident
// memory after the runs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "docx/model.hpp"
#include "docx/package.hpp"
#include "json.hpp"

using namespace qelvorastimba;

namespace {

std::string kitRequest() {
    const auto path =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "host/tests/fixtures/docx/kit200.json";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

double peakMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void BM_makeDocxKit200(benchmark::State& state) {
    Doc doc;
    if (!readDoc(json::parse(kitRequest())["doc"], doc)) {
        state.SkipWithError("the kit fixture does not read");
        return;
    }
    std::size_t size = 0;
    for (auto _ : state) {
        DocxBytes built = makeDocx(doc.Title, doc.Credit, doc.Blocks);
        size = built.bytes.size();
        benchmark::DoNotOptimize(built.bytes.data());
    }
    state.counters["docx_kib"] = static_cast<double>(size) / 1024.0;
    state.counters["peak_rss_mib"] = peakMiB();
}
BENCHMARK(BM_makeDocxKit200)->Unit(benchmark::kMillisecond);

void BM_docxRequestKit200(benchmark::State& state) {
    const std::string body = kitRequest();
    for (auto _ : state) {
        Doc doc;
        auto value = json::parse(body);
        if (!readDoc(value["doc"], doc)) {
            state.SkipWithError("the kit fixture does not read");
            return;
        }
        DocxBytes built = makeDocx(doc.Title, doc.Credit, doc.Blocks);
        benchmark::DoNotOptimize(built.bytes.data());
    }
    state.counters["peak_rss_mib"] = peakMiB();
}
BENCHMARK(BM_docxRequestKit200)->Unit(benchmark::kMillisecond);

// The route's steps for a 6 KB body that would lay out a million cells: read, budget, refuse.
void BM_docxRequestTable1000x1000(benchmark::State& state) {
    std::string rows = "[{}";
    for (int i = 1; i < 1000; ++i) rows += ",{}";
    rows += "]";
    for (int i = 0; i < 1000; ++i) rows += ",[]";
    const std::string body = R"({"name":"t","doc":{"blocks":[{"t":"table","rows":[)" + rows + "]}]}}";
    for (auto _ : state) {
        Doc doc;
        auto value = json::parse(body);
        if (!readDoc(value["doc"], doc)) {
            state.SkipWithError("the table request does not read");
            return;
        }
        DocxBytes built = makeDocx(doc.Title, doc.Credit, doc.Blocks, docxBudget(body.size()));
        if (!built.overBudget) {
            state.SkipWithError("the table request was not refused");
            return;
        }
        benchmark::DoNotOptimize(built.bytes.data());
    }
    state.counters["request_kib"] = static_cast<double>(body.size()) / 1024.0;
}
BENCHMARK(BM_docxRequestTable1000x1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
