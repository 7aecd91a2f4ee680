// The stabs writer's flat tables: a map keyed by pointers and an index of texts kept by their
// owner, held against the standard library's node-based containers through growth, neighbouring
// and colliding keys.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "questry/debug/stabs_write_index.h"

namespace {

TEST(StabsWriteIndex, APointerMapHoldsWhatAStandardMapHolds) {
  // Neighbouring addresses (one array), the null pointer, and keys met again after the map
  // grew past them.
  std::vector<char> block(20000);
  stab_pointer_map<long> map;
  std::unordered_map<const void*, long> reference;
  EXPECT_EQ(map.find(block.data()), nullptr);
  EXPECT_EQ(map.find(nullptr), nullptr);
  for (size_t i = 0; i < block.size(); i += 3) {
    const void* key = &block[i];
    map[key] = static_cast<long>(i) + 1;
    reference[key] = static_cast<long>(i) + 1;
  }
  map[nullptr] = -7;
  reference[nullptr] = -7;
  for (size_t i = 0; i < block.size(); i += 6) {
    map[&block[i]] += 100;
    reference[&block[i]] += 100;
  }
  for (size_t i = 0; i < block.size(); ++i) {
    const long* found = map.find(&block[i]);
    auto expected = reference.find(&block[i]);
    if (expected == reference.end()) {
      EXPECT_EQ(found, nullptr) << i;
    } else {
      ASSERT_NE(found, nullptr) << i;
      EXPECT_EQ(*found, expected->second) << i;
    }
  }
  ASSERT_NE(map.find(nullptr), nullptr);
  EXPECT_EQ(*map.find(nullptr), -7);
  // A key never entered starts from a value-initialized value.
  long fresh = map[&block[1]];
  EXPECT_EQ(fresh, 0);
}

// An owner of texts as the writer keeps them: the texts in a list, the index by position.
struct text_list {
  std::vector<std::string> texts;
  stab_text_index index;
  uint32_t (*hash)(const std::string&);

  uint32_t add(const std::string& text) {
    auto fresh = static_cast<uint32_t>(texts.size());
    uint32_t at = index.find_or_add(hash(text), fresh,
                                    [this, &text](uint32_t i) { return texts[i] == text; });
    if (at == fresh) texts.push_back(text);
    return at;
  }
  uint32_t find(const std::string& text) const {
    return index.find(hash(text), [this, &text](uint32_t i) { return texts[i] == text; });
  }
};

TEST(StabsWriteIndex, ATextIndexGivesEachTextTheFirstPositionItTook) {
  struct {
    const char* what;
    uint32_t (*hash)(const std::string&);
  } hashes[] = {
      {"the writer's hash", [](const std::string& t) { return stab_text_hash(t); }},
      // Every text in one of four chains of colliding hashes, which run over the index's end.
      {"colliding hashes",
       [](const std::string& t) { return static_cast<uint32_t>(0xfffffffcu + t.size() % 4); }},
  };
  for (const auto& h : hashes) {
    SCOPED_TRACE(h.what);
    text_list list{{}, {}, h.hash};
    std::unordered_map<std::string, uint32_t> reference;
    EXPECT_EQ(list.find("absent"), UINT32_MAX);
    const int count = h.hash == hashes[0].hash ? 20000 : 600;
    for (int round = 0; round < 2; ++round) {
      for (int i = 0; i < count; ++i) {
        std::string text = "t" + std::to_string(i * 7 % count);
        uint32_t at = list.add(text);
        auto [it, fresh] = reference.try_emplace(text, static_cast<uint32_t>(reference.size()));
        ASSERT_EQ(at, it->second) << text << (fresh ? " (new)" : " (again)");
      }
    }
    EXPECT_EQ(list.texts.size(), static_cast<size_t>(count));
    for (const auto& [text, position] : reference) ASSERT_EQ(list.find(text), position) << text;
    EXPECT_EQ(list.find("t" + std::to_string(count)), UINT32_MAX);
  }
}

}  // namespace
