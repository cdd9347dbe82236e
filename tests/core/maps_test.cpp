// Keyed maps: StringMap (hash table by key content) and IntMap (ordered by unsigned key),
// their iterators, and both checked against the standard containers on random work.
#include "core/intmap.h"
#include "core/stringmap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Only the addresses matter: they give eight distinct non-null values.
int values[8];  // distinct addresses to store

class StringMapTest : public ::testing::Test {
protected:
    // StringMap_new initialises the map in place and returns the same pointer; the heap test
    // passes null instead.
    void SetUp() override { ASSERT_EQ(StringMap_new(&map), &map); }
    void TearDown() override
    {
        map.destroy(&map);
        object_retire(&map);
    }

    // Every (key, value) the iterator hands out, and how many times each key came.
    std::map<std::string, std::vector<void *>> visit()
    {
        // Counting each key's values lets callers detect a key handed out more than once.
        std::map<std::string, std::vector<void *>> seen;
        StringMapIterator it{};
        EXPECT_EQ(map.iterator(&map, &it), &it);
        for (MapLookup e = it.next(&it); e.found; e = it.next(&it))
            seen[it.current_key(&it)].push_back(e.value);
        it.destroy(&it);
        object_retire(&it);
        return seen;
    }

    StringMap map{};
};

TEST(StringMapHash, FiveTimesHashPlusSignedByte)
{
    struct Case { const char *key; uint32_t hash; };
    // The hash is h = 5 * h + byte, with the byte taken as signed and the sum kept in 32 bits:
    // "\xff" adds -1, giving 0xFFFFFFFF, and "a\x80" gives 485 - 128 = 357.
    const Case cases[] = {
        {"", 0u},
        {"a", 97u},
        {"ab", 5u * 97u + 98u},
        {"\xff", 0xFFFFFFFFu},  // bytes above 127 count as negative
        {"a\x80", 5u * 97u - 128u},
        {"zzzzzzzzzzzzzzzz", 2481082464u},  // wraps round in 32 bits
    };
    for (const Case &c : cases)
        EXPECT_EQ(stringmap_hash(c.key), c.hash) << c.key;
}

TEST_F(StringMapTest, StartsEmptyWithAPrimeTableOfAboutAHundredBuckets)
{
    // A new map starts with 101 buckets.
    EXPECT_EQ(map.bucket_count, 101u);
    EXPECT_TRUE(visit().empty());
    EXPECT_FALSE(map.lookup(&map, "a").found);
}

TEST_F(StringMapTest, InsertingAnEqualKeyReplacesTheValue)
{
    EXPECT_EQ(map.insert(&map, "a", &values[0]), 1);
    // Equal content with a different pointer still matches the stored key, so the insert replaces
    // the first value.
    const std::string other_a = "a";  // a different pointer with the same content
    EXPECT_EQ(map.insert(&map, other_a.c_str(), &values[1]), 1);
    const auto seen = visit();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.at("a"), std::vector<void *>{&values[1]});
    const MapLookup found = map.lookup(&map, "a");
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.value, &values[1]);
}

TEST_F(StringMapTest, LookupTellsAbsentFromStoredNull)
{
    // A stored null value is reported with found set, which is how it differs from an absent key
    // whose value is also null.
    map.insert(&map, "null", nullptr);
    const MapLookup stored = map.lookup(&map, "null");
    EXPECT_TRUE(stored.found);
    EXPECT_EQ(stored.value, nullptr);
    const MapLookup absent = map.lookup(&map, "nothing");
    EXPECT_FALSE(absent.found);
    EXPECT_EQ(absent.value, nullptr);
}

TEST_F(StringMapTest, KeysAreStoredByPointerAndFoundByContent)
{
    // The map keeps this array's address rather than a copy, as the iterator shows below, so the
    // key's storage must outlive the entry.
    char key[] = "route";
    map.insert(&map, key, &values[0]);
    const std::string same = "route";
    EXPECT_EQ(map.lookup(&map, same.c_str()).value, &values[0]);
    StringMapIterator it{};
    map.iterator(&map, &it);
    EXPECT_EQ(it.current_key(&it), nullptr);  // nothing returned yet
    ASSERT_TRUE(it.next(&it).found);
    EXPECT_EQ(it.current_key(&it), key);
    it.destroy(&it);
    object_retire(&it);
}

TEST_F(StringMapTest, KeysWithTheSameHashStayApart)
{
    // 5 * 'a' + 'b' == 5 * 'b' + ']'
    ASSERT_EQ(stringmap_hash("ab"), stringmap_hash("b]"));
    map.insert(&map, "ab", &values[0]);
    map.insert(&map, "b]", &values[1]);
    EXPECT_EQ(map.lookup(&map, "ab").value, &values[0]);
    EXPECT_EQ(map.lookup(&map, "b]").value, &values[1]);
    EXPECT_EQ(map.remove(&map, "ab"), 1);
    EXPECT_FALSE(map.lookup(&map, "ab").found);
    EXPECT_EQ(map.lookup(&map, "b]").value, &values[1]);
}

TEST_F(StringMapTest, RemoveAlwaysAnswersOne)
{
    map.insert(&map, "x", &values[0]);
    // Remove answers 1 for an absent key and for a repeat removal alike, so its result cannot say
    // whether anything was removed.
    EXPECT_EQ(map.remove(&map, "absent"), 1);
    EXPECT_EQ(map.remove(&map, "x"), 1);
    EXPECT_EQ(map.remove(&map, "x"), 1);
    EXPECT_FALSE(map.lookup(&map, "x").found);
    EXPECT_TRUE(visit().empty());
}

TEST_F(StringMapTest, NullKeyIsRefusedAndNeverFound)
{
    // A null key is refused with 0, while removing it still answers 1.
    EXPECT_EQ(map.insert(&map, nullptr, &values[0]), 0);
    EXPECT_FALSE(map.lookup(&map, nullptr).found);
    EXPECT_EQ(map.remove(&map, nullptr), 1);
    EXPECT_TRUE(visit().empty());
}

TEST_F(StringMapTest, GrowsToAPrimeAndKeepsEveryEntry)
{
    std::vector<std::string> keys;
    for (int i = 0; i < 5000; ++i)
        keys.push_back("key-" + std::to_string(i));
    // Each key points into keys; the vector is complete before any insert, so those pointers stay
    // valid while the map holds them.
    for (size_t i = 0; i < keys.size(); ++i)
        ASSERT_EQ(map.insert(&map, keys[i].c_str(), &keys[i]), 1);
    EXPECT_GE(map.bucket_count, keys.size());
    // Trial division up to the square root checks that the grown bucket count is prime.
    for (uint32_t d = 2; d * d <= map.bucket_count; ++d)
        ASSERT_NE(map.bucket_count % d, 0u) << map.bucket_count << " is not prime";
    for (const std::string &key : keys) {
        const MapLookup found = map.lookup(&map, key.c_str());
        ASSERT_TRUE(found.found) << key;
        ASSERT_EQ(found.value, &key);
    }
    const auto seen = visit();
    ASSERT_EQ(seen.size(), keys.size());
    for (const auto &[key, got] : seen)
        ASSERT_EQ(got.size(), 1u) << key << " visited more than once";
}

TEST_F(StringMapTest, ResetAndDestroyEmptyTheMapButItTakesEntriesAgain)
{
    map.insert(&map, "a", &values[0]);
    EXPECT_EQ(map.reset(&map), 1);
    EXPECT_FALSE(map.lookup(&map, "a").found);
    map.insert(&map, "b", &values[1]);
    // Destroy can be called twice, and the map stays usable afterwards, as the insert below shows.
    EXPECT_EQ(map.destroy(&map), 1);
    EXPECT_EQ(map.destroy(&map), 1);
    EXPECT_FALSE(map.lookup(&map, "b").found);
    EXPECT_TRUE(visit().empty());
    EXPECT_EQ(map.insert(&map, "c", &values[2]), 1);
    EXPECT_EQ(map.lookup(&map, "c").value, &values[2]);
}

TEST_F(StringMapTest, IteratorAllowsRemovingTheEntryJustReturned)
{
    const char *keys[] = {"one", "two", "three", "four", "five", "six"};
    for (const char *key : keys)
        map.insert(&map, key, &values[0]);
    StringMapIterator it{};
    map.iterator(&map, &it);
    std::set<std::string> visited;
    // Removing the entry just returned does not make the iteration skip any of the six keys.
    while (it.next(&it).found) {
        visited.insert(it.current_key(&it));
        map.remove(&map, it.current_key(&it));
    }
    it.destroy(&it);
    object_retire(&it);
    EXPECT_EQ(visited.size(), 6u);
    EXPECT_TRUE(visit().empty());
}

TEST_F(StringMapTest, IteratorEndsWhenTheTableIsReplaced)
{
    map.insert(&map, "a", &values[0]);
    map.insert(&map, "b", &values[1]);
    StringMapIterator it{};
    map.iterator(&map, &it);
    ASSERT_TRUE(it.next(&it).found);
    // Destroy replaces the table, after which the iterator reports no more entries rather than
    // continuing over the old one.
    map.destroy(&map);
    EXPECT_FALSE(it.next(&it).found);
    it.destroy(&it);
    object_retire(&it);
}

TEST(StringMapHeap, AllocatedMapAndIteratorGiveEverythingBack)
{
    // Given null, StringMap_new allocates the map and sets its allocator; iterator with null
    // likewise allocates the iterator.
    StringMap *map = StringMap_new(nullptr);
    ASSERT_NE(map, nullptr);
    EXPECT_NE(map->allocator, nullptr);
    map->insert(map, "k", &values[0]);
    StringMapIterator *it = map->iterator(map, nullptr);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->next(it).value, &values[0]);
    EXPECT_FALSE(it->next(it).found);
    EXPECT_EQ(it->destroy(it), 1);
    object_retire(it);
    map->destroy(map);
    object_retire(map);  // the leak checker objects if anything stays behind
}

TEST_F(StringMapTest, AgreesWithUnorderedMapOnRandomWork)
{
    // A small key space forces replacements, removals of present keys and reinsertions.
    std::vector<std::string> keys;
    for (int i = 0; i < 400; ++i)
        keys.push_back("atom-" + std::to_string(i));
    std::unordered_map<std::string, void *> model;
    // A fixed seed keeps the sequence reproducible; insert, remove and lookup each take a third of
    // the 20000 steps.
    std::mt19937 rng(5151);
    for (int step = 0; step < 20000; ++step) {
        const std::string &key = keys[rng() % keys.size()];
        void *value = &values[rng() % 8];
        switch (rng() % 3) {
        case 0:
            map.insert(&map, key.c_str(), value);
            model[key] = value;
            break;
        case 1:
            map.remove(&map, key.c_str());
            model.erase(key);
            break;
        default: {
            const MapLookup got = map.lookup(&map, key.c_str());
            const auto want = model.find(key);
            ASSERT_EQ(got.found, want != model.end()) << key << " at step " << step;
            if (got.found) {
                ASSERT_EQ(got.value, want->second);
            }
        }
        }
    }
    // At the end, entry_count matches the model and each key is visited once with the model's
    // value.
    EXPECT_EQ(map.entry_count, model.size());
    const auto seen = visit();
    ASSERT_EQ(seen.size(), model.size());
    for (const auto &[key, got] : seen)
        EXPECT_EQ(got, std::vector<void *>{model.at(key)});
}

// ---------------------------------------------------------------------------------------

class IntMapTest : public ::testing::Test {
protected:
    // As with StringMap, the map is initialised in place and the heap case passes null.
    void SetUp() override { ASSERT_EQ(IntMap_new(&map), &map); }
    void TearDown() override
    {
        map.destroy(&map);
        object_retire(&map);
    }

    // (key, value) pairs in iteration order.
    std::vector<std::pair<uintptr_t, void *>> walk()
    {
        std::vector<std::pair<uintptr_t, void *>> seen;
        IntMapIterator it{};
        EXPECT_EQ(map.iterator(&map, &it), &it);
        for (MapLookup e = intmap_iterator_next(&it); e.found; e = intmap_iterator_next(&it))
            seen.emplace_back(intmap_iterator_key(&it), e.value);
        intmap_iterator_destroy(&it);
        object_retire(&it);
        return seen;
    }

    IntMap map{};
};

using Entries = std::vector<std::pair<uintptr_t, void *>>;

TEST_F(IntMapTest, IteratesInUnsignedKeyOrder)
{
    struct Case { std::vector<uintptr_t> inserted; std::vector<uintptr_t> expected; };
    // Keys are ordered as unsigned values: 0x80000000 follows 1, and 1 << 63 follows 7. For
    // UINTPTR_MAX the stored value wraps to 0 and is null.
    const Case cases[] = {
        {{3, 1, 2}, {1, 2, 3}},
        {{0x80000000u, 1}, {1, 0x80000000u}},
        {{UINTPTR_MAX, 0, uintptr_t(1) << 63, 7}, {0, 7, uintptr_t(1) << 63, UINTPTR_MAX}},
    };
    for (const Case &c : cases) {
        // Destroy empties the map so each case starts with no entries.
        map.destroy(&map);
        for (uintptr_t key : c.inserted)
            map.set(&map, key, reinterpret_cast<void *>(key + 1));
        Entries expected;
        for (uintptr_t key : c.expected)
            expected.emplace_back(key, reinterpret_cast<void *>(key + 1));
        EXPECT_EQ(walk(), expected);
    }
}

TEST_F(IntMapTest, SetReplacesAndGetTellsAbsentFromStoredNull)
{
    EXPECT_EQ(map.set(&map, 5, &values[0]), 1);
    EXPECT_EQ(map.set(&map, 5, nullptr), 1);
    EXPECT_EQ(map.count(&map), 1);
    const MapLookup stored = map.get(&map, 5);
    EXPECT_TRUE(stored.found);
    EXPECT_EQ(stored.value, nullptr);
    EXPECT_FALSE(map.get(&map, 6).found);
}

TEST_F(IntMapTest, AppendContinuesAfterTheLargestKey)
{
    // On an empty map append uses key 0.
    EXPECT_EQ(map.append(&map, &values[0]), 1);
    EXPECT_EQ(walk(), (Entries{{0, &values[0]}}));
    map.set(&map, 10, &values[1]);
    map.append(&map, &values[2]);
    EXPECT_EQ(map.get(&map, 11).value, &values[2]);
    // The largest key is still 11, so the next append uses 12.
    map.remove(&map, 10);  // a gap in the middle does not pull appends back
    map.append(&map, &values[3]);
    EXPECT_EQ(walk(), (Entries{{0, &values[0]}, {11, &values[2]}, {12, &values[3]}}));
}

TEST_F(IntMapTest, AppendRefusesToWrapPastTheLargestKey)
{
    map.set(&map, 0, &values[0]);
    map.set(&map, UINTPTR_MAX, &values[1]);
    // The largest key is UINTPTR_MAX, so append would wrap to 0; it answers 0 and leaves the map
    // unchanged.
    EXPECT_EQ(map.append(&map, &values[2]), 0);
    EXPECT_EQ(walk(), (Entries{{0, &values[0]}, {UINTPTR_MAX, &values[1]}}));
}

TEST_F(IntMapTest, NthCountsFromTheSmallestKey)
{
    for (uintptr_t key : {30u, 10u, 20u})
        map.set(&map, key, reinterpret_cast<void *>(key));
    // Indices count from 0 in key order: 10, 20, 30.
    EXPECT_EQ(map.nth(&map, 0).value, reinterpret_cast<void *>(10));
    EXPECT_EQ(map.nth(&map, 2).value, reinterpret_cast<void *>(30));
    EXPECT_FALSE(map.nth(&map, unsigned(map.count(&map))).found);
    EXPECT_FALSE(map.nth(&map, 1000).found);
}

TEST_F(IntMapTest, PopLastTakesTheLargestKey)
{
    void *out = &values[7];
    // An empty map answers 0 and does not write the out value.
    EXPECT_EQ(map.pop_last(&map, &out), 0);
    EXPECT_EQ(out, &values[7]);  // untouched
    map.set(&map, 2, &values[2]);
    map.set(&map, 9, &values[3]);
    EXPECT_EQ(map.pop_last(&map, &out), 1);
    EXPECT_EQ(out, &values[3]);
    // A null out pointer discards the value while the largest entry is still removed.
    EXPECT_EQ(map.pop_last(&map, nullptr), 1);
    EXPECT_EQ(map.count(&map), 0);
}

TEST_F(IntMapTest, RemoveAnswersHowManyWereRemoved)
{
    map.set(&map, 4, &values[0]);
    // Unlike StringMap's remove, this one answers 0 when the key is absent.
    EXPECT_EQ(map.remove(&map, 5), 0);
    EXPECT_EQ(map.remove(&map, 4), 1);
    EXPECT_EQ(map.remove(&map, 4), 0);
    EXPECT_EQ(map.count(&map), 0);
}

TEST_F(IntMapTest, IteratorStepsBothWays)
{
    for (uintptr_t key : {1u, 2u, 3u})
        map.set(&map, key, &values[key]);
    IntMapIterator it{};
    map.iterator(&map, &it);
    EXPECT_FALSE(intmap_iterator_previous(&it).found);  // already at the smallest key
    EXPECT_EQ(intmap_iterator_next(&it).value, &values[1]);
    EXPECT_EQ(intmap_iterator_next(&it).value, &values[2]);
    // The index counts the entries passed, here 2 after two steps.
    EXPECT_EQ(intmap_iterator_index(&it), 2);
    // previous steps back over the entry next returned last
    const MapLookup back = intmap_iterator_previous(&it);
    EXPECT_EQ(back.value, &values[2]);
    EXPECT_EQ(intmap_iterator_key(&it), 2u);
    EXPECT_EQ(intmap_iterator_index(&it), 1);
    // After the step back, next returns key 2 again.
    EXPECT_EQ(intmap_iterator_next(&it).value, &values[2]);
    EXPECT_EQ(intmap_iterator_next(&it).value, &values[3]);
    EXPECT_FALSE(intmap_iterator_next(&it).found);
    EXPECT_EQ(intmap_iterator_destroy(&it), 1);
    // The destroyed iterator reports no more entries.
    EXPECT_FALSE(intmap_iterator_next(&it).found);  // destroyed: nothing more, no crash
    object_retire(&it);
}

TEST_F(IntMapTest, IteratorAllowsRemovingTheEntryJustReturned)
{
    for (uintptr_t key = 0; key < 10; ++key)
        map.set(&map, key, &values[key % 8]);
    IntMapIterator it{};
    map.iterator(&map, &it);
    int visited = 0;
    while (intmap_iterator_next(&it).found) {
        map.remove(&map, intmap_iterator_key(&it));
        ++visited;
    }
    intmap_iterator_destroy(&it);
    object_retire(&it);
    EXPECT_EQ(visited, 10);
    EXPECT_EQ(map.count(&map), 0);
}

TEST_F(IntMapTest, DestroyedMapIsEmptyAndTakesEntriesAgain)
{
    map.set(&map, 1, &values[0]);
    EXPECT_EQ(map.destroy(&map), 1);
    EXPECT_EQ(map.count(&map), 0);
    EXPECT_FALSE(map.get(&map, 1).found);
    EXPECT_FALSE(map.nth(&map, 0).found);
    EXPECT_EQ(map.remove(&map, 1), 0);
    EXPECT_EQ(map.pop_last(&map, nullptr), 0);
    EXPECT_EQ(map.append(&map, &values[1]), 1);
    EXPECT_EQ(walk(), (Entries{{0, &values[1]}}));
}

TEST(IntMapHeap, AllocatedMapAndIteratorGiveEverythingBack)
{
    IntMap *map = IntMap_new(nullptr);
    ASSERT_NE(map, nullptr);
    map->append(map, &values[0]);
    IntMapIterator *it = map->iterator(map, nullptr);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(intmap_iterator_next(it).value, &values[0]);
    intmap_iterator_destroy(it);
    object_retire(it);
    map->destroy(map);
    object_retire(map);
}

TEST_F(IntMapTest, AgreesWithStdMapOnRandomWork)
{
    std::map<uintptr_t, void *> model;
    std::mt19937_64 rng(5151);
    for (int step = 0; step < 20000; ++step) {
        // Keys stay below 300, and six cases take about a sixth of the steps each; count is
        // checked against the model after every step.
        const uintptr_t key = rng() % 300;
        void *value = &values[rng() % 8];
        switch (rng() % 6) {
        case 0:
            map.set(&map, key, value);
            model[key] = value;
            break;
        case 1:
            ASSERT_EQ(map.remove(&map, key), int(model.erase(key)));
            break;
        case 2: {
            map.append(&map, value);
            // In the model, append uses one past the largest key, or 0 on an empty map.
            model[model.empty() ? 0 : model.rbegin()->first + 1] = value;
            break;
        }
        case 3: {
            void *out = nullptr;
            ASSERT_EQ(map.pop_last(&map, &out), model.empty() ? 0 : 1);
            if (!model.empty()) {
                ASSERT_EQ(out, model.rbegin()->second);
                model.erase(std::prev(model.end()));
            }
            break;
        }
        case 4: {
            // n ranges up to size + 1 so out-of-range indices are also tried.
            const unsigned n = unsigned(rng() % (model.size() + 2));
            const MapLookup got = map.nth(&map, n);
            ASSERT_EQ(got.found, n < model.size());
            if (got.found) {
                ASSERT_EQ(got.value, std::next(model.begin(), n)->second);
            }
            break;
        }
        default: {
            const MapLookup got = map.get(&map, key);
            ASSERT_EQ(got.found, model.count(key) == 1) << key << " at step " << step;
            if (got.found) {
                ASSERT_EQ(got.value, model.at(key));
            }
        }
        }
        ASSERT_EQ(map.count(&map), int(model.size()));
    }
    EXPECT_EQ(walk(), Entries(model.begin(), model.end()));
}

}  // namespace
