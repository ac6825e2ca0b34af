// listSaved over a full "my games" folder: 1,000 stored games of 200 cards each, as the
// editor writes them. Prints "name<TAB>value<TAB>target" lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "store/files.hpp"
#include "store/saved.hpp"

using namespace qelvorastimba;
namespace fs = std::filesystem;

namespace {

std::string game(int index) {
    std::string doc = "{\"v\":1,\"kind\":\"mirvo\",\"title\":\"משחק מספר " + std::to_string(index) +
                      "\",\"audience\":\"כיתה ו' – מסיבת סוף שנה\",\"theme\":\"purim\",\"teams\":[\"קבוצה א\",\"קבוצה "
                      "ב\",\"קבוצה ג\"],\"seconds\":60,\"turns\":3,\"skips\":2,\"penalty\":true,\"cards\":[";
    for (int card = 0; card < 200; ++card) {
        if (card) doc += ",";
        doc += "{\"w\":\"מילה " + std::to_string(card) +
               "\",\"x\":\"אסור, מילה, נוספת, \\\"מרכאות\\\", עוד אחת, ושישית\"}";
    }
    doc += "],\"_summary\":\"200 קלפים · 3 קבוצות · 60 שניות\"}";
    return doc;
}

double medianMs(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

}  // namespace

int main() {
    char pattern[] = "/tmp/qv-bench-list-XXXXXX";
    fs::path root = ::mkdtemp(pattern);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    Host host;
    fs::path folder = savedDir(host);
    std::size_t bytes = 0;
    for (int i = 0; i < 1000; ++i) {
        std::string doc = game(i);
        bytes += doc.size();
        if (auto failure = writeFileSafe(folder / (newID() + ".json"), doc)) {
            std::fprintf(stderr, "setup failed: %s\n", failure->c_str());
            return 1;
        }
    }

    std::size_t rows = 0;
    std::vector<double> list, answer;
    for (int run = 0; run < 15; ++run) {
        auto start = std::chrono::steady_clock::now();
        auto items = listSaved(host);
        auto listed = std::chrono::steady_clock::now();
        std::string json = savedListJSON(items);
        auto written = std::chrono::steady_clock::now();
        rows = items.size();
        list.push_back(std::chrono::duration<double, std::milli>(listed - start).count());
        answer.push_back(std::chrono::duration<double, std::milli>(written - start).count());
    }
    if (rows != 1000) {
        std::fprintf(stderr, "listed %zu rows instead of 1000\n", rows);
        return 1;
    }
    std::printf("store_list_1000x200_ms\t%.2f\t200\n", medianMs(list));
    std::printf("store_list_answer_1000x200_ms\t%.2f\t200\n", medianMs(answer));
    std::printf("store_list_folder_mb\t%.1f\t-\n", bytes / 1e6);
    if (!getenv("KEEP")) fs::remove_all(root); else printf("%s\n", folder.c_str());
    return 0;
}
