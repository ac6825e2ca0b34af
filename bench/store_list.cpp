// listSaved over a full "my games" folder: 1,000 stored games of 200 cards each, as the
// editor writes them (about 21 MB), and the same list written as the answer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "store/files.hpp"
#include "store/saved.hpp"

using namespace qelvorastimba;
namespace fs = std::filesystem;

namespace {

// The JSON is joined by hand, which works because only numbers are inserted into fixed text. The
// forbidden words are one string with escaped quotes in it, so a reader has escapes to undo.
std::string game(int index) {
    std::string doc = "{\"v\":1,\"kind\":\"mirvo\",\"title\":\"משחק מספר " + std::to_string(index) +
                      "\",\"audience\":\"כיתה ו' – מסיבת סוף שנה\",\"theme\":\"purim\",\"teams\":[\"קבוצה א\",\"קבוצה "
                      "ב\",\"קבוצה ג\"],\"seconds\":60,\"turns\":3,\"skips\":2,\"penalty\":true,\"cards\":[";
    for (int card = 0; card < 200; ++card) {
        if (card) doc += ",";
        doc += "{\"w\":\"מילה " + std::to_string(card) +
               "\",\"x\":\"אסור, מילה, נוספת, \\\"מרכאות\\\", עוד אחת, ושישית\"}";
    }
    // The summary repeats the figures written above, 200 cards, three teams and 60 seconds, so
    // they change together.
    doc += "],\"_summary\":\"200 קלפים · 3 קבוצות · 60 שניות\"}";
    return doc;
}

// One settings folder for the whole program, filled once and removed at exit.
Host& fullStore() {
    static Host* host = [] {
        // mkdtemp overwrites the six X's in place, so this must be a writable array.
        char pattern[] = "/tmp/qv-bench-list-XXXXXX";
        static fs::path root = ::mkdtemp(pattern);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        // Registered after root is constructed, so at exit it runs before root is destroyed.
        std::atexit([] { fs::remove_all(root); });
        auto* h = new Host;
        for (int i = 0; i < 1000; ++i) {
            // A failed write ends the program, so a partly filled folder is never measured.
            if (writeFileSafe(savedDir(*h) / (newID() + ".json"), game(i)).failed()) std::abort();
        }
        return h;
    }();
    return *host;
}

void BM_listSaved1000x200(benchmark::State& state) {
    Host& host = fullStore();
    for (auto _ : state) {
        // The expected 1000 is the loop count in fullStore; fewer rows would mean less work timed.
        auto items = listSaved(host);
        if (items.size() != 1000) state.SkipWithError("not 1000 rows");
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_listSaved1000x200)->Unit(benchmark::kMillisecond);

// The list is read again in each iteration, so the cost of writing the answer is the difference
// from BM_listSaved1000x200.
void BM_savedAnswer1000x200(benchmark::State& state) {
    Host& host = fullStore();
    for (auto _ : state) {
        std::string answer = savedListJSON(listSaved(host));
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_savedAnswer1000x200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
