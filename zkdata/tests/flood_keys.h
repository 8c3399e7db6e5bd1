// Map keys chosen to collide: every key of a set shares one plain (unkeyed) 32-bit FNV-1a hash.
// A key is k blocks of six letters; block i is one of a pair that collides from the hash state
// the first i blocks leave, so the 2^k combinations all end in the same state. Letters only,
// so the keys are also valid JSON keys and XML element names. Used by the tests and the
// benchmark to show that map keys from outside cannot be aimed at one slot.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace zk_test {

inline uint32_t Fnv1a(uint32_t state, const std::string& bytes) {
  for (unsigned char c : bytes) state = (state ^ c) * 16777619u;
  return state;
}

// 2^k distinct keys of 6k letters with one FNV-1a hash, in a fixed order (deterministic).
inline std::vector<std::string> FnvCollidingKeys(int k) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> letter(0, 51);
  uint32_t state = 2166136261u;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int stage = 0; stage < k; ++stage) {
    // Birthday search: about 2^16 random blocks until two share the state they lead to.
    std::unordered_map<uint32_t, std::string> seen;
    for (;;) {
      std::string block(6, 'a');
      for (char& c : block) c = kLetters[letter(random)];
      const uint32_t h = Fnv1a(state, block);
      auto [it, fresh] = seen.emplace(h, block);
      if (!fresh && it->second != block) {
        pairs.emplace_back(it->second, block);
        state = h;
        break;
      }
    }
  }
  std::vector<std::string> keys;
  keys.reserve(size_t{1} << k);
  for (uint32_t bits = 0; bits < (uint32_t{1} << k); ++bits) {
    std::string key;
    for (int stage = 0; stage < k; ++stage)
      key += (bits >> stage) & 1 ? pairs[static_cast<size_t>(stage)].second : pairs[static_cast<size_t>(stage)].first;
    keys.push_back(std::move(key));
  }
  return keys;
}

// The same number of keys of the same length, random letters (almost surely distinct).
inline std::vector<std::string> RandomKeys(size_t count, size_t length) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> letter(0, 25);
  std::vector<std::string> keys(count, std::string(length, 'a'));
  for (std::string& key : keys)
    for (char& c : key) c = static_cast<char>('a' + letter(random));
  return keys;
}

}  // namespace zk_test
