// Node storage, conversions between types, the map's two views, deep copy and deep equality.
#include "zk_data.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <thread>

namespace zk::encoding {

#if defined(__i386__) || defined(_M_IX86)
// What one scalar value costs on the shipping target: node and counter in one block.
static_assert(sizeof(zk_data) == 44 && zk_handle::allocation_size() == 48, "node layout grew");
#endif

// ---- node memory ----------------------------------------------------------------------------

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRecycleBlocks = false;  // let the sanitizer see every node's life
#else
constexpr bool kRecycleBlocks = true;
#endif

// Set while the cache below exists: a node freed during static teardown, after the cache is
// gone, goes straight back to the heap.
std::atomic<bool> g_cache_alive{false};

// Freed node blocks kept for reuse, at most kMax of them (the rest go back to the heap), so a
// large tree that is dropped does not stay cached beyond that. The bound is a trade of memory
// for time: up to 4 MB (3 MB on the 32-bit target) stays with the process after a large tree is
// dropped, and a document of up to about 65000 values decodes again without a heap call per
// node, which matters where the heap is slow (under Wine a malloc/free pair costs about 0.5 us).
// Shared by all threads under a spin lock held for a few instructions.
class block_cache {
 public:
  static constexpr size_t kBlockSize = zk_handle::allocation_size();
  static constexpr size_t kMax = 65536;

  block_cache() noexcept { g_cache_alive.store(true); }
  ~block_cache() {
    g_cache_alive.store(false);
    while (link* l = head_) {
      head_ = l->next;
      std::free(l);
    }
  }

  void* take() noexcept {
    lock();
    link* l = head_;
    if (l) {
      head_ = l->next;
      --count_;
    }
    unlock();
    return l;
  }

  bool give(void* p) noexcept {
    lock();
    const bool kept = count_ < kMax;
    if (kept) {
      head_ = new (p) link{head_};
      ++count_;
    }
    unlock();
    return kept;
  }

 private:
  struct link {
    link* next;
  };
  void lock() noexcept {
    while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  void unlock() noexcept { busy_.clear(std::memory_order_release); }

  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  link* head_ = nullptr;
  size_t count_ = 0;
};

block_cache& cache() {
  static block_cache instance;
  return instance;
}

}  // namespace

void* detail::allocate_block(size_t size) {
  if (kRecycleBlocks && size == block_cache::kBlockSize) {
    block_cache& c = cache();  // constructed on first use
    if (g_cache_alive.load(std::memory_order_relaxed))
      if (void* p = c.take()) return p;
  }
  if (void* p = std::malloc(size)) return p;
  throw std::bad_alloc();
}

void detail::free_block(void* p, size_t size) noexcept {
  if (!p) return;
  if (kRecycleBlocks && size == block_cache::kBlockSize && g_cache_alive.load(std::memory_order_relaxed) &&
      cache().give(p))
    return;
  std::free(p);
}

// ---- zk_map -------------------------------------------------------------------------------

namespace {

// The per-process key of the map hash, drawn once. Outside data (JSON and XML from servers,
// messages from other processes) chooses map keys; with a fixed hash function it could choose
// keys that all land on one slot and make every lookup a walk over the whole map.
struct hash_key {
  uint64_t k0, k1;
};

uint64_t mix64(uint64_t x) noexcept {  // splitmix64's finaliser: spreads every input bit
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

hash_key draw_hash_key() noexcept {
  uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  seed ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&seed));          // stack placement
  seed ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&draw_hash_key)) << 17;  // image base
  try {
    std::random_device device;  // the platform's generator (rand_s on Windows)
    seed ^= (static_cast<uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    // No generator: the clock and the address layout above still vary per process.
  }
  const uint64_t k0 = mix64(seed);
  return {k0, mix64(k0 ^ seed)};
}

const hash_key& process_hash_key() noexcept {
  static const hash_key key = draw_hash_key();
  return key;
}

inline uint64_t rotl(uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

// SipHash-1-3: a keyed hash whose outputs cannot be steered without the key, and fast enough on
// the short keys maps hold.
uint64_t siphash13(const unsigned char* m, size_t len, const hash_key& key) noexcept {
  uint64_t v0 = key.k0 ^ 0x736F6D6570736575ull, v1 = key.k1 ^ 0x646F72616E646F6Dull;
  uint64_t v2 = key.k0 ^ 0x6C7967656E657261ull, v3 = key.k1 ^ 0x7465646279746573ull;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const size_t whole = len & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    uint64_t w = 0;
    for (int b = 7; b >= 0; --b) w = (w << 8) | m[i + static_cast<size_t>(b)];
    v3 ^= w;
    round();
    v0 ^= w;
  }
  uint64_t last = static_cast<uint64_t>(len) << 56;
  for (size_t i = whole; i < len; ++i) last |= static_cast<uint64_t>(m[i]) << (8 * (i - whole));
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

uint32_t zk_map::hash_of(std::string_view key) noexcept {
  return static_cast<uint32_t>(
      siphash13(reinterpret_cast<const unsigned char*>(key.data()), key.size(), process_hash_key()));
}

long zk_map::locate(std::string_view key, uint32_t hash) const noexcept {
  if (slots_.empty()) {
    for (size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].hash == hash && entries_[i].key == key) return static_cast<long>(i);
    return -1;
  }
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t slot = slots_[i];
    if (slot == 0) return -1;
    const entry& e = entries_[slot - 1];
    if (e.hash == hash && e.key == key) return static_cast<long>(slot - 1);
  }
}

void zk_map::index_insert(std::vector<uint32_t>& slots, size_t pos) const noexcept {
  const size_t mask = slots.size() - 1;
  size_t i = entries_[pos].hash & mask;
  while (slots[i] != 0) i = (i + 1) & mask;
  slots[i] = static_cast<uint32_t>(pos + 1);
}

std::vector<uint32_t> zk_map::build_index(size_t n) const {
  if (n <= kLinearLimit) return {};
  size_t capacity = 16;
  while (capacity < 2 * n) capacity *= 2;  // at most half full
  std::vector<uint32_t> slots(capacity, 0);
  for (size_t pos = 0; pos < n && pos < entries_.size(); ++pos) index_insert(slots, pos);
  return slots;
}

void zk_map::reindex() noexcept {
  // Called after positions moved. The index never needs more room than it had, so rebuilding
  // in place cannot fail; a map that shrank to a few keys drops its index.
  if (entries_.size() <= kLinearLimit) {
    slots_.clear();
    slots_.shrink_to_fit();
    return;
  }
  std::fill(slots_.begin(), slots_.end(), 0u);
  for (size_t pos = 0; pos < entries_.size(); ++pos) index_insert(slots_, pos);
}

zk_handle* zk_map::find(std::string_view key) noexcept {
  const long pos = locate(key, hash_of(key));
  return pos < 0 ? nullptr : &entries_[static_cast<size_t>(pos)].value;
}

const zk_handle* zk_map::find(std::string_view key) const noexcept {
  const long pos = locate(key, hash_of(key));
  return pos < 0 ? nullptr : &entries_[static_cast<size_t>(pos)].value;
}

zk_handle& zk_map::find_or_append(std::string_view key) {
  if (zk_handle* found = find(key)) return *found;
  return append(key, new_node());
}

zk_handle& zk_map::append(std::string_view key, zk_handle value) {
  return append_hashed(key, hash_of(key), std::move(value));
}

void zk_map::assign(std::string_view key, zk_handle value) {
  const uint32_t hash = hash_of(key);
  const long pos = locate(key, hash);
  if (pos >= 0)
    entries_[static_cast<size_t>(pos)].value = std::move(value);
  else
    append_hashed(key, hash, std::move(value));
}

zk_handle& zk_map::append_hashed(std::string_view key, uint32_t hash, zk_handle value) {
  // Everything that can fail happens before the map changes.
  entry e{std::string(key), std::move(value), hash};
  const size_t n = entries_.size() + 1;
  if (entries_.size() == entries_.capacity()) entries_.reserve(entries_.empty() ? 4 : 2 * entries_.size());
  std::vector<uint32_t> grown;
  const bool regrow = n > kLinearLimit && 2 * n > slots_.size();
  if (regrow) grown = build_index(n);  // room for n, holding the n - 1 present
  entries_.push_back(std::move(e));
  if (regrow) slots_.swap(grown);
  if (!slots_.empty()) index_insert(slots_, n - 1);
  return entries_.back().value;
}

zk_handle* zk_map::insert_at(size_t pos, std::string_view key) {
  if (pos > entries_.size() || find(key)) return nullptr;
  append(key, new_node());
  // Move the new entry from the end to its place; positions shift, so the index is rebuilt.
  std::rotate(entries_.begin() + static_cast<std::ptrdiff_t>(pos), entries_.end() - 1, entries_.end());
  reindex();
  return &entries_[pos].value;
}

bool zk_map::erase(std::string_view key) noexcept {
  const long pos = locate(key, hash_of(key));
  if (pos < 0) return false;
  entries_.erase(entries_.begin() + pos);
  reindex();
  return true;
}

void zk_map::clear() noexcept {
  entries_.clear();
  slots_.clear();
}

std::vector<const zk_map::entry*> zk_map::sorted() const {
  std::vector<const entry*> out;
  out.reserve(entries_.size());
  for (const entry& e : entries_) out.push_back(&e);
  std::sort(out.begin(), out.end(), [](const entry* a, const entry* b) { return a->key < b->key; });
  return out;
}

// ---- zk_data ------------------------------------------------------------------------------

zk_data::~zk_data() { destroy_value(); }

void zk_data::destroy_value() noexcept {
  switch (type_) {
    case ZKDATA_STR:
      value_.s.~basic_string();
      break;
    case ZKDATA_LIST:
      delete value_.list;
      break;
    case ZKDATA_MAP:
      delete value_.map;
      break;
    default:
      break;
  }
  type_ = ZKDATA_NONE;
}

void zk_data::reset() noexcept {
  destroy_value();
  sub_type_ = 0;
}

void zk_data::convert(ZKDATA_TYPE t) {
  if (type_ == t) return;
  switch (t) {
    case ZKDATA_STR:
      reset();
      new (&value_.s) std::string();
      break;
    case ZKDATA_INT:
      reset();
      std::memset(value_.i, 0, sizeof(value_.i));
      break;
    case ZKDATA_LIST: {
      auto list = std::make_unique<zk_list>();
      list->item_type = new_node();
      reset();
      value_.list = list.release();
      break;
    }
    case ZKDATA_MAP: {
      auto map = std::make_unique<zk_map>();
      reset();
      value_.map = map.release();
      break;
    }
    default:
      reset();
      return;
  }
  type_ = t;
}

void zk_data::clear_value() noexcept {
  switch (type_) {
    case ZKDATA_STR:
      value_.s.clear();
      break;
    case ZKDATA_INT:
      std::memset(value_.i, 0, sizeof(value_.i));
      break;
    case ZKDATA_LIST:
      value_.list->items.clear();
      break;
    case ZKDATA_MAP:
      value_.map->clear();
      break;
    default:
      break;
  }
}

int64_t zk_data::int_value() const noexcept {
  if (type_ != ZKDATA_INT) return 0;
  int64_t v;
  std::memcpy(&v, value_.i, sizeof(v));
  return v;
}

void zk_data::set_int(int64_t value, uint32_t sub) noexcept {
  if (type_ != ZKDATA_INT) {
    reset();
    type_ = ZKDATA_INT;
  }
  std::memcpy(value_.i, &value, sizeof(value));
  sub_type_ = sub;
}

void zk_data::set_str(std::string_view bytes, uint32_t sub) {
  if (type_ == ZKDATA_STR) {
    value_.s.assign(bytes.data(), bytes.size());
  } else {
    std::string s(bytes);
    reset();
    new (&value_.s) std::string(std::move(s));
    type_ = ZKDATA_STR;
  }
  sub_type_ = sub;
}

void zk_data::take_value(zk_data& other) noexcept {
  destroy_value();
  type_ = other.type_;
  sub_type_ = other.sub_type_;
  switch (type_) {
    case ZKDATA_STR:
      new (&value_.s) std::string(std::move(other.value_.s));
      break;
    case ZKDATA_INT:
      std::memcpy(value_.i, other.value_.i, sizeof(value_.i));
      break;
    case ZKDATA_LIST:
      value_.list = std::exchange(other.value_.list, nullptr);
      other.type_ = ZKDATA_NONE;  // its pointer is gone; nothing left to free
      break;
    case ZKDATA_MAP:
      value_.map = std::exchange(other.value_.map, nullptr);
      other.type_ = ZKDATA_NONE;
      break;
    default:
      break;
  }
  other.reset();
}

void zk_data::clone_into(zk_data& dst, const zk_data& src) {
  // dst is a fresh NONE node. A NONE source keeps dst's own flags and format.
  if (src.type_ == ZKDATA_NONE || src.type_ > ZKDATA_MAP) return;
  dst.flags_ = src.flags_;
  dst.format_ = src.format_;
  switch (src.type_) {
    case ZKDATA_STR:
      dst.set_str(src.value_.s, src.sub_type_);
      break;
    case ZKDATA_INT:
      dst.set_int(src.int_value(), src.sub_type_);
      break;
    case ZKDATA_LIST: {
      dst.convert(ZKDATA_LIST);
      dst.sub_type_ = src.sub_type_;
      const zk_list& from = *src.value_.list;
      zk_list& to = *dst.value_.list;
      to.items.reserve(from.items.size());
      for (const zk_handle& item : from.items) to.items.push_back(clone_node(*item));
      // The copy's template follows the source's first element when there is one.
      const zk_handle& pattern = from.items.empty() ? from.item_type : from.items.front();
      to.item_type = clone_node(*pattern);
      break;
    }
    case ZKDATA_MAP: {
      dst.convert(ZKDATA_MAP);
      dst.sub_type_ = src.sub_type_;
      const zk_map& from = *src.value_.map;
      zk_map& to = *dst.value_.map;
      to.reserve(from.size());
      for (size_t i = 0; i < from.size(); ++i) to.append(from.key_at(i), clone_node(*from.value_at(i)));
      break;
    }
    default:
      break;
  }
}

zk_handle clone_node(const zk_data& src) {
  zk_handle h = new_node();
  zk_data::clone_into(*h, src);
  return h;
}

void zk_data::copy_from(const zk_data& src) {
  if (&src == this) return;
  if (src.type_ == ZKDATA_NONE || src.type_ > ZKDATA_MAP) {
    reset();
    return;
  }
  // Build the whole copy before touching this node: src may live inside this node's tree,
  // and a failed allocation must leave this node as it was.
  zk_data copy;
  clone_into(copy, src);
  const uint32_t flags = copy.flags_;
  const uint8_t format = copy.format_;
  take_value(copy);
  flags_ = flags;
  format_ = format;
}

// ---- comparisons and helpers --------------------------------------------------------------

bool deep_equal(const zk_data& a, const zk_data& b) {
  if (&a == &b) return true;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case ZKDATA_STR:
      return a.str() == b.str();
    case ZKDATA_INT:
      return a.int_value() == b.int_value();
    case ZKDATA_LIST: {
      const auto& x = a.list().items;
      const auto& y = b.list().items;
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!deep_equal(*x[i], *y[i])) return false;
      return true;
    }
    case ZKDATA_MAP: {
      if (a.map().size() != b.map().size()) return false;
      const auto x = a.map().sorted();
      const auto y = b.map().sorted();
      for (size_t i = 0; i < x.size(); ++i)
        if (x[i]->key != y[i]->key || !deep_equal(*x[i]->value, *y[i]->value)) return false;
      return true;
    }
    default:
      return false;  // two distinct NONE nodes
  }
}

unsigned int_width(uint32_t sub) noexcept {
  switch (sub) {
    case ZKDATA_SI8:
    case ZKDATA_UI8:
      return 1;
    case ZKDATA_SI16:
    case ZKDATA_UI16:
      return 2;
    case ZKDATA_SI32:
    case ZKDATA_UI32:
    case ZKDATA_SINT:
    case ZKDATA_UINT:
      return 4;
    case ZKDATA_SI64:
    case ZKDATA_UI64:
      return 8;
    default:
      return 0;
  }
}

int64_t parse_leading_int(std::string_view s) noexcept {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Accumulate as a negative number so INT64_MIN fits; saturate like strtoll on overflow.
  const int64_t min = std::numeric_limits<int64_t>::min();
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const int d = s[i] - '0';
    if (v < (min + d) / 10) {
      return negative ? min : std::numeric_limits<int64_t>::max();
    }
    v = v * 10 - d;
  }
  if (negative) return v;
  return v == min ? std::numeric_limits<int64_t>::max() : -v;
}

}  // namespace zk::encoding
