// Keyed maps against the standard containers: StringMap inserting and finding 10,000
// identifier-like keys, and IntMap setting and getting 1,000 scattered keys.
#include "ratio.h"

#include "core/intmap.h"
#include "core/stringmap.h"

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Hyphenated word-like names as atoms are written ("left-control", "set-mode"), mostly
// short enough for std::string's inline buffer so the baseline allocates no key text.
const std::vector<std::string> &identifier_keys()
{
    // Built once on first call and kept for the program's lifetime, so both StringMap benchmarks
    // read the same 10,000 keys and the pointers handed out by key_pointers stay valid.
    static const std::vector<std::string> keys = [] {
        static const char *const syllables[] = {"ka", "ro", "mi", "te", "su", "lan", "dor", "vi", "ne", "qua",
                                                "shi", "po", "tra", "mel", "zu", "fe", "gar", "li", "on", "bu"};
        // A fixed seed makes every run draw the same key sequence, so the figures compare across
        // runs.
        std::mt19937 rng(5151);
        std::unordered_map<std::string, bool> seen;
        std::vector<std::string> out;
        // Candidates are drawn until 10,000 distinct ones are kept, so the loop may run more than
        // 10,000 times.
        while (out.size() < 10000) {
            std::string key;
            // Each key has one or two words of one to three syllables each: words 2 with parts 1
            // and 2 gives a key such as "ka-lanvi".
            const int words = 1 + int(rng() % 2);
            for (int w = 0; w < words; ++w) {
                if (w)
                    key += '-';
                const int parts = 1 + int(rng() % 3);
                for (int p = 0; p < parts; ++p)
                    key += syllables[rng() % 20];
            }
            // emplace reports false for a repeat, so only the first occurrence of a key is added.
            if (seen.emplace(key, true).second)
                out.push_back(key);
        }
        return out;
    }();
    return keys;
}

// Pointers into the static strings, so the subject gets plain C strings without copying key text.
std::vector<const char *> key_pointers()
{
    std::vector<const char *> pointers;
    for (const std::string &key : identifier_keys())
        pointers.push_back(key.c_str());
    return pointers;
}

// Each iteration builds, fills, queries and tears down a fresh map, so the figure covers
// insertion, lookup and destruction together.
void stringmap_subject(benchmark::State &state)
{
    const std::vector<const char *> keys = key_pointers();
    for (auto _ : state) {
        StringMap map{};
        StringMap_new(&map);
        for (const char *key : keys)
            map.insert(&map, key, const_cast<char *>(key));
        for (const char *key : keys)
            benchmark::DoNotOptimize(map.lookup(&map, key));
        // destroy runs before object_retire, the same order intmap_subject uses.
        map.destroy(&map);
        object_retire(&map);
    }
}

void stringmap_baseline(benchmark::State &state)
{
    const std::vector<const char *> keys = key_pointers();
    for (auto _ : state) {
        // Every insert and find builds a std::string from the pointer, and the map's destructor at
        // the end of the iteration is timed too.
        std::unordered_map<std::string, void *> map;
        for (const char *key : keys)
            map[key] = const_cast<char *>(key);
        for (const char *key : keys) {
            auto found = map.find(key);
            benchmark::DoNotOptimize(found);
        }
    }
}

std::vector<uintptr_t> scattered_keys()
{
    // The same fixed seed gives 1,000 full 64-bit keys spread across the whole range.
    std::mt19937_64 rng(5151);
    std::vector<uintptr_t> keys(1000);
    for (uintptr_t &key : keys)
        key = uintptr_t(rng());
    return keys;
}

void intmap_subject(benchmark::State &state)
{
    const std::vector<uintptr_t> keys = scattered_keys();
    for (auto _ : state) {
        IntMap map{};
        IntMap_new(&map);
        for (uintptr_t key : keys)
            map.set(&map, key, reinterpret_cast<void *>(key));
        for (uintptr_t key : keys)
            benchmark::DoNotOptimize(map.get(&map, key));
        map.destroy(&map);
        object_retire(&map);
    }
}

void intmap_baseline(benchmark::State &state)
{
    const std::vector<uintptr_t> keys = scattered_keys();
    for (auto _ : state) {
        // An ordered tree is this pair's baseline, with 1.2 as its goal.
        std::map<uintptr_t, void *> map;
        for (uintptr_t key : keys)
            map[key] = reinterpret_cast<void *>(key);
        for (uintptr_t key : keys) {
            auto found = map.find(key);
            benchmark::DoNotOptimize(found);
        }
    }
}

}  // namespace

BENCHMARK(stringmap_subject)->Name("stringmap_insert_lookup_10k/subject");
BENCHMARK(stringmap_baseline)->Name("stringmap_insert_lookup_10k/baseline");
QX_RATIO_GOAL(stringmap_insert_lookup_10k, 1.5);

BENCHMARK(intmap_subject)->Name("intmap_set_get/subject");
BENCHMARK(intmap_baseline)->Name("intmap_set_get/baseline");
QX_RATIO_GOAL(intmap_set_get, 1.2);
