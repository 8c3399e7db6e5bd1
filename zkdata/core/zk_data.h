// The ZkData value tree: one node (`zk_data`) holds NONE, a byte string, a 64-bit integer, a list
// or a map; nodes are held through shared handles (`heap_obj`) so a child can be reached from its
// parent and from COM objects at once. Deep copy and deep equality live here too. Portable: no
// platform header. Not thread-safe: a tree and every handle into it belong to one thread at a time.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zk_codes.h"

namespace zk::encoding {

namespace detail {
// Memory of shared objects. Node-sized blocks are recycled through a small bounded cache,
// because trees are built and dropped node by node and the system heap is slow at that.
void* allocate_block(size_t size);
void free_block(void* p, size_t size) noexcept;
}  // namespace detail

// Shared handle: copying shares the object and counts one more owner; the object goes with the
// last handle. The counter sits in the same allocation as the object and is a plain integer,
// because a tree is only ever used from one thread at a time.
template <class T>
class heap_obj {
 public:
  heap_obj() noexcept = default;
  heap_obj(const heap_obj& other) noexcept : box_(other.box_) {
    if (box_) ++box_->count;
  }
  heap_obj(heap_obj&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
  heap_obj& operator=(const heap_obj& other) noexcept {
    heap_obj copy(other);
    std::swap(box_, copy.box_);
    return *this;
  }
  heap_obj& operator=(heap_obj&& other) noexcept {
    heap_obj moved(std::move(other));
    std::swap(box_, moved.box_);
    return *this;
  }
  ~heap_obj() { reset(); }

  // A new default-constructed object with one owner. Throws std::bad_alloc.
  static heap_obj make() {
    heap_obj h;
    h.box_ = new box();
    return h;
  }

  void reset() noexcept {
    box* b = std::exchange(box_, nullptr);
    if (b && --b->count == 0) delete b;
  }
  T* get() const noexcept { return box_ ? &box_->value : nullptr; }
  T& operator*() const noexcept { return box_->value; }
  T* operator->() const noexcept { return &box_->value; }
  explicit operator bool() const noexcept { return box_ != nullptr; }
  long use_count() const noexcept { return box_ ? box_->count : 0; }

  // Bytes one object costs in its allocation (object and counter), for the benchmark's report.
  static constexpr size_t allocation_size() { return sizeof(box); }

 private:
  struct box {
    static void* operator new(size_t size) { return detail::allocate_block(size); }
    static void operator delete(void* p, size_t size) noexcept { detail::free_block(p, size); }
    long count = 1;
    T value;
  };
  box* box_ = nullptr;
};

class zk_data;
using zk_handle = heap_obj<zk_data>;

// A list: the elements in order plus the item template that the BIN decoder copies when it
// needs more elements than the list holds.
template <class T>
class typed_vector {
 public:
  std::vector<T> items;
  T item_type;
};
using zk_list = typed_vector<zk_handle>;

// A map: key (byte string) to value, kept in insertion order, which size, positional access and
// every encoder use. Lookup goes through a hash index of positions (keyed hash, see hash_of) once
// the map has more than a few keys; sorted() gives the byte-wise sorted order that equality walks. The order and the
// index always hold the same key set.
class zk_map {
 public:
  struct entry {
    std::string key;
    zk_handle value;
    uint32_t hash;  // of key, kept so the index can be rebuilt without hashing again
  };

  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  zk_handle* find(std::string_view key) noexcept;
  const zk_handle* find(std::string_view key) const noexcept;
  // The value of key; a missing key is appended with a new NONE value. Throws std::bad_alloc.
  zk_handle& find_or_append(std::string_view key);
  // Appends key (which must be absent) with the given value. Throws std::bad_alloc (the map is
  // then unchanged).
  zk_handle& append(std::string_view key, zk_handle value);
  // Sets key to value: a present key keeps its position and takes the value, a missing one is
  // appended. Throws std::bad_alloc (the map is then unchanged).
  void assign(std::string_view key, zk_handle value);
  // Inserts an absent key at position pos (<= size) with a new NONE value; returns null when
  // the key is present or pos is past the end. Throws std::bad_alloc.
  zk_handle* insert_at(size_t pos, std::string_view key);
  bool erase(std::string_view key) noexcept;
  void clear() noexcept;

  const std::string& key_at(size_t pos) const noexcept { return entries_[pos].key; }
  zk_handle& value_at(size_t pos) noexcept { return entries_[pos].value; }
  const zk_handle& value_at(size_t pos) const noexcept { return entries_[pos].value; }
  // The entries in byte-wise key order. Throws std::bad_alloc.
  std::vector<const entry*> sorted() const;
  void reserve(size_t n) { entries_.reserve(n); }

  // The hash that places key in the index: keyed with a secret drawn once per process, so
  // input cannot pick keys that collide.
  static uint32_t hash_of(std::string_view key) noexcept;

 private:
  static constexpr size_t kLinearLimit = 8;  // up to this many keys a scan beats hashing

  long locate(std::string_view key, uint32_t hash) const noexcept;
  zk_handle& append_hashed(std::string_view key, uint32_t hash, zk_handle value);
  // A fresh index for n entries (the first n of entries_). Throws std::bad_alloc.
  std::vector<uint32_t> build_index(size_t n) const;
  void index_insert(std::vector<uint32_t>& slots, size_t pos) const noexcept;
  void reindex() noexcept;

  std::vector<entry> entries_;
  // Open addressing over positions + 1 (0 is a free slot); empty while the map is small.
  std::vector<uint32_t> slots_;
};

// One value node. A new node is NONE, sub type 0, flags 0, format XML.
class zk_data {
 public:
  zk_data() noexcept {}
  virtual ~zk_data();
  zk_data(const zk_data&) = delete;
  zk_data& operator=(const zk_data&) = delete;

  ZKDATA_TYPE type() const noexcept { return static_cast<ZKDATA_TYPE>(type_); }
  uint32_t sub_type() const noexcept { return sub_type_; }
  // Sets the sub type alone; the stored value is untouched.
  void set_sub_type(uint32_t sub) noexcept { sub_type_ = sub; }
  uint32_t flags() const noexcept { return flags_; }
  void set_flags(uint32_t flags) noexcept { flags_ = flags; }
  uint8_t format() const noexcept { return format_; }
  void set_format(uint8_t format) noexcept { format_ = format; }

  // Drops the value: NONE, sub type 0; flags and format stay.
  void reset() noexcept;
  // Makes the node of type t: a node of another type loses its value and becomes the empty
  // value of t with sub type 0; a node of type t is left alone. NONE resets. Throws
  // std::bad_alloc (the node is then unchanged).
  void convert(ZKDATA_TYPE t);
  // Empties the value, keeping type and sub type: "" / 0 / no elements / no keys. A list keeps
  // its item template.
  void clear_value() noexcept;

  // INT. int_value() is 0 for other types.
  int64_t int_value() const noexcept;
  void set_int(int64_t value, uint32_t sub) noexcept;

  // STR. Valid only when type() is ZKDATA_STR.
  std::string& str() noexcept { return value_.s; }
  const std::string& str() const noexcept { return value_.s; }
  // Makes the node STR with these bytes and sub type. Throws std::bad_alloc (node unchanged).
  void set_str(std::string_view bytes, uint32_t sub);

  // LIST and MAP. Valid only for the matching type.
  zk_list& list() noexcept { return *value_.list; }
  const zk_list& list() const noexcept { return *value_.list; }
  zk_map& map() noexcept { return *value_.map; }
  const zk_map& map() const noexcept { return *value_.map; }

  // Deep copy of src into this node: type, sub type, format, flags and content, no node shared.
  // A NONE source resets this node and leaves its own flags and format. Copying a node onto
  // itself does nothing; src may be a descendant or an ancestor of this node. Throws
  // std::bad_alloc, leaving this node unchanged.
  void copy_from(const zk_data& src);

  // Moves type, sub type and value (not flags or format) out of other, which becomes NONE.
  // Whatever this node held is dropped first, so other must not live inside this node.
  void take_value(zk_data& other) noexcept;

 private:
  friend zk_handle clone_node(const zk_data& src);
  void destroy_value() noexcept;
  static void clone_into(zk_data& dst, const zk_data& src);

  uint32_t type_ = ZKDATA_NONE;
  uint32_t sub_type_ = 0;
  // The integer is kept as bytes so the union needs only pointer alignment: that keeps a scalar
  // node small on the 32-bit target.
  union storage {
    storage() noexcept {}
    ~storage() {}
    unsigned char i[8];
    std::string s;
    zk_list* list;
    zk_map* map;
  } value_;
  uint32_t flags_ = 0;
  uint8_t format_ = ZKDATA_FORMAT_XML;
};

// A new NONE node with one owner. Throws std::bad_alloc.
inline zk_handle new_node() { return zk_handle::make(); }
// A new node holding a deep copy of src. Throws std::bad_alloc.
zk_handle clone_node(const zk_data& src);

// Deep comparison: STR by bytes, INT by value (sub types ignored), LIST element by element in
// order, MAP pair by pair in sorted key order. Two distinct NONE nodes are not equal.
// Throws std::bad_alloc (ordering large maps needs memory).
bool deep_equal(const zk_data& a, const zk_data& b);

// Byte width that BIN gives an INT of this sub type, or 0 when it has none.
unsigned int_width(uint32_t sub) noexcept;

// Parses leading signed decimal digits of s as a 64-bit integer (0 when there are none).
int64_t parse_leading_int(std::string_view s) noexcept;

}  // namespace zk::encoding
