// Structures stored into portable-storage documents and loaded back through
// their key maps. A key map is the ordered list of keys of a structure, each
// bound to one member and one storage form; one walk over it serves both
// directions:
//
//   struct entry : lattis::serialization::kv_serializable<entry> {
//     std::string blob;
//     crypto::hash id{};
//     bool flag = false;
//     template <typename Walk, typename Self>
//     static void key_map(Walk& walk, Self& self) {
//       walk.field("blob", self.blob);        // form follows from the type
//       walk.blob("id", self.id);             // raw bytes as a string entry
//       walk.field("flag", self.flag, true);  // optional with default true
//     }
//   };
//
// `field` picks the form from the member's type: a scalar value, a container
// of values (a typed array), a storage_entry (copied whatever its kind), a
// structure with a key map (a child section) or a container of such
// structures (an array of sections). `blob` stores a fixed-size plain value
// as its raw bytes, `blobs` a container of them back to back (integers
// little-endian). Each takes a default as a third argument to make the key
// optional: not written while the member equals the default, set to it when
// it cannot be read.
//
// Loading never fails on a missing key: the member keeps its value (load into
// value-initialised structures). A stored kind that does not convert to the
// member's type throws; `load` catches it, logs "Exception on unserializing: "
// and returns false. A blob of the wrong size fails only its member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "little_endian.h"
#include "log/misc_log_ex.h"
#include "storages/portable_storage.h"

namespace lattis {
namespace serialization {

template <typename Derived>
struct kv_serializable;

namespace detail {
constexpr const char* kv_log_category = "serialization";

template <typename T>
constexpr bool has_key_map = std::is_base_of<kv_serializable<T>, T>::value;

template <typename T>
struct is_kv_container : std::false_type {};
template <typename T, typename A>
struct is_kv_container<std::vector<T, A>> : std::true_type {};
template <typename T, typename A>
struct is_kv_container<std::list<T, A>> : std::true_type {};

template <typename T>
struct is_vector : std::false_type {};
template <typename T, typename A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <typename Container>
void reserve_if_vector(Container& container, std::size_t count) {
  if constexpr (is_vector<Container>::value) container.reserve(count);
}
}  // namespace detail

// ---- value ----

template <typename T>
bool serialize_t_val(const T& value, portable_storage& storage, hsection parent, const char* key) {
  return storage.set_value(key, T(value), parent);
}

template <typename T>
bool unserialize_t_val(T& value, portable_storage& storage, hsection parent, const char* key) {
  return storage.get_value(key, value, parent);  // a storage_entry is copied whatever its kind
}

// ---- value as blob ----

template <typename T>
bool serialize_t_val_as_blob(const T& value, portable_storage& storage, hsection parent, const char* key) {
  static_assert(std::is_trivially_copyable<T>::value, "a blob is the value's own bytes");
  std::string bytes(reinterpret_cast<const char*>(&value), sizeof(T));
  return storage.set_value(key, std::move(bytes), parent);
}

template <typename T>
bool unserialize_t_val_as_blob(T& value, portable_storage& storage, hsection parent, const char* key) {
  static_assert(std::is_trivially_copyable<T>::value, "a blob is the value's own bytes");
  const std::string* stored = storage.get_string_in_place(key, parent);
  if (!stored) return false;
  const std::string& bytes = *stored;
  if (bytes.size() != sizeof(T)) {
    MCERROR(detail::kv_log_category, "unserialize_t_val_as_blob: size of " << typeid(T).name() << " = " << sizeof(T)
                                         << ", but stored blod size = " << bytes.size() << ", value name = " << key);
    return false;
  }
  std::memcpy(static_cast<void*>(&value), bytes.data(), sizeof(T));
  return true;
}

// ---- value array ----

template <typename Container>
bool serialize_stl_container_t_val(const Container& container, portable_storage& storage, hsection parent,
                                   const char* key) {
  using T = typename Container::value_type;
  if (container.empty()) return true;
  auto it = container.begin();
  harray array = storage.insert_first_value(key, T(*it), parent);
  if (!array) {
    MCERROR(detail::kv_log_category, "failed to insert first value to storage");
    return false;
  }
  for (++it; it != container.end(); ++it) storage.insert_next_value(array, T(*it));
  return true;
}

template <typename Container>
bool unserialize_stl_container_t_val(Container& container, portable_storage& storage, hsection parent,
                                     const char* key) {
  using T = typename Container::value_type;
  container.clear();
  T element{};
  harray array = storage.get_first_value(key, element, parent);
  if (!array) return false;
  container.push_back(std::move(element));
  while (true) {
    T next{};
    if (!storage.get_next_value(array, next)) break;
    container.push_back(std::move(next));
  }
  return true;
}

// ---- blob of fixed-size values ----

namespace detail {
template <typename T>
void put_pod(char* out, const T& value) {
  if constexpr (std::is_integral<T>::value)
    le::store(reinterpret_cast<std::uint8_t*>(out), value);
  else
    std::memcpy(out, &value, sizeof(T));
}
template <typename T>
void get_pod(const char* in, T& value) {
  if constexpr (std::is_integral<T>::value)
    value = le::load<T>(reinterpret_cast<const std::uint8_t*>(in));
  else
    std::memcpy(static_cast<void*>(&value), in, sizeof(T));
}
}  // namespace detail

template <typename Container>
bool serialize_stl_container_pod_val_as_blob(const Container& container, portable_storage& storage, hsection parent,
                                             const char* key) {
  using T = typename Container::value_type;
  static_assert(std::is_trivially_copyable<T>::value, "elements are stored as their own bytes");
  if (container.empty()) return true;
  std::string bytes(container.size() * sizeof(T), '\0');
  char* out = &bytes[0];
  for (const T& element : container) {
    detail::put_pod(out, element);
    out += sizeof(T);
  }
  return storage.set_value(key, std::move(bytes), parent);
}

template <typename Container>
bool unserialize_stl_container_pod_val_as_blob(Container& container, portable_storage& storage, hsection parent,
                                               const char* key) {
  using T = typename Container::value_type;
  static_assert(std::is_trivially_copyable<T>::value, "elements are stored as their own bytes");
  container.clear();
  const std::string* stored = storage.get_string_in_place(key, parent);
  if (!stored) return false;
  const std::string& bytes = *stored;
  if (bytes.size() % sizeof(T) != 0) {
    MCERROR(detail::kv_log_category, "size in blob " << bytes.size()
                                         << " not have not zero modulo for sizeof(value_type) = " << sizeof(T)
                                         << ", type " << typeid(T).name());
    return false;
  }
  const std::size_t count = bytes.size() / sizeof(T);
  // The elements' storage is paid for: their bytes are in memory already.
  if constexpr (detail::is_vector<Container>::value && !std::is_integral<T>::value) {
    container.resize(count);
    if (count != 0) std::memcpy(static_cast<void*>(container.data()), bytes.data(), bytes.size());
  } else {
    detail::reserve_if_vector(container, count);
    for (std::size_t i = 0; i < count; ++i) {
      T element;
      detail::get_pod(bytes.data() + i * sizeof(T), element);
      container.push_back(element);
    }
  }
  return true;
}

// ---- child object and array of objects ----

template <typename T>
bool serialize_t_obj(const T& object, portable_storage& storage, hsection parent, const char* key);
template <typename T>
bool unserialize_t_obj(T& object, portable_storage& storage, hsection parent, const char* key);
template <typename Container>
bool serialize_stl_container_t_obj(const Container& container, portable_storage& storage, hsection parent,
                                   const char* key);
template <typename Container>
bool unserialize_stl_container_t_obj(Container& container, portable_storage& storage, hsection parent,
                                     const char* key);

// ---- the two walks ----

// The store direction: each entry writes its member into the section.
class kv_store_walk {
 public:
  static constexpr bool is_store = true;
  kv_store_walk(portable_storage& storage, hsection section) noexcept : m_storage(storage), m_section(section) {}

  portable_storage& storage() const noexcept { return m_storage; }
  hsection section() const noexcept { return m_section; }

  template <typename T>
  void field(const char* key, const T& member) {
    if constexpr (detail::has_key_map<T>) {
      serialize_t_obj(member, m_storage, m_section, key);
    } else if constexpr (detail::is_kv_container<T>::value) {
      if constexpr (detail::has_key_map<typename T::value_type>)
        serialize_stl_container_t_obj(member, m_storage, m_section, key);
      else
        serialize_stl_container_t_val(member, m_storage, m_section, key);
    } else {
      serialize_t_val(member, m_storage, m_section, key);
    }
  }
  template <typename T>
  void blob(const char* key, const T& member) {
    serialize_t_val_as_blob(member, m_storage, m_section, key);
  }
  template <typename Container>
  void blobs(const char* key, const Container& member) {
    serialize_stl_container_pod_val_as_blob(member, m_storage, m_section, key);
  }

  // Optional entries: nothing is written while the member holds its default.
  template <typename T>
  void field(const char* key, const T& member, const T& fallback) {
    if (!(member == fallback)) field(key, member);
  }
  template <typename T>
  void blob(const char* key, const T& member, const T& fallback) {
    if (!(member == fallback)) blob(key, member);
  }
  template <typename Container>
  void blobs(const char* key, const Container& member, const Container& fallback) {
    if (!(member == fallback)) blobs(key, member);
  }

 private:
  portable_storage& m_storage;
  hsection m_section;
};

// The load direction: each entry reads its member from the section.
class kv_load_walk {
 public:
  static constexpr bool is_store = false;
  kv_load_walk(portable_storage& storage, hsection section) noexcept : m_storage(storage), m_section(section) {}

  portable_storage& storage() const noexcept { return m_storage; }
  hsection section() const noexcept { return m_section; }

  template <typename T>
  bool field(const char* key, T& member) {
    if constexpr (detail::has_key_map<T>) {
      return unserialize_t_obj(member, m_storage, m_section, key);
    } else if constexpr (detail::is_kv_container<T>::value) {
      if constexpr (detail::has_key_map<typename T::value_type>)
        return unserialize_stl_container_t_obj(member, m_storage, m_section, key);
      else
        return unserialize_stl_container_t_val(member, m_storage, m_section, key);
    } else {
      return unserialize_t_val(member, m_storage, m_section, key);
    }
  }
  template <typename T>
  bool blob(const char* key, T& member) {
    return unserialize_t_val_as_blob(member, m_storage, m_section, key);
  }
  template <typename Container>
  bool blobs(const char* key, Container& member) {
    return unserialize_stl_container_pod_val_as_blob(member, m_storage, m_section, key);
  }

  // Optional entries take the default when they cannot be read.
  template <typename T>
  void field(const char* key, T& member, const T& fallback) {
    if (!field(key, member)) member = fallback;
  }
  template <typename T>
  void blob(const char* key, T& member, const T& fallback) {
    if (!blob(key, member)) member = fallback;
  }
  template <typename Container>
  void blobs(const char* key, Container& member, const Container& fallback) {
    if (!blobs(key, member)) member = fallback;
  }

 private:
  portable_storage& m_storage;
  hsection m_section;
};

// The entry points of a structure with a key map. The log category of a
// failed load is the structure's kv_log_category: "serialization" unless the
// structure names another (the RPC structures use "net.http").
template <typename Derived>
struct kv_serializable {
  static constexpr const char* kv_log_category = "serialization";

  bool store(portable_storage& storage, hsection section = nullptr) const {
    kv_store_walk walk(storage, section);
    Derived::key_map(walk, static_cast<const Derived&>(*this));
    return true;
  }

  bool load(portable_storage& storage, hsection section = nullptr) {
    try {
      kv_load_walk walk(storage, section);
      Derived::key_map(walk, static_cast<Derived&>(*this));
      return true;
    } catch (const std::exception& e) {
      MCERROR(Derived::kv_log_category, "Exception on unserializing: " << e.what());
      return false;
    }
  }
};

template <typename T>
bool serialize_t_obj(const T& object, portable_storage& storage, hsection parent, const char* key) {
  hsection child = storage.open_section(key, parent, true);
  if (!child) {
    MCERROR(detail::kv_log_category, "serialize_t_obj: failed to open/create section " << key);
    return false;
  }
  kv_store_walk walk(storage, child);
  T::key_map(walk, object);
  return true;
}

// Nested structures are walked without a guard of their own: a refused
// conversion deep inside ends the outermost load.
template <typename T>
bool unserialize_t_obj(T& object, portable_storage& storage, hsection parent, const char* key) {
  hsection child = storage.open_section(key, parent, false);
  if (!child) return false;
  kv_load_walk walk(storage, child);
  T::key_map(walk, object);
  return true;
}

template <typename Container>
bool serialize_stl_container_t_obj(const Container& container, portable_storage& storage, hsection parent,
                                   const char* key) {
  if (container.empty()) return true;
  hsection child = nullptr;
  harray array = storage.insert_first_section(key, child, parent);
  if (!array || !child) {
    MCERROR(detail::kv_log_category, "failed to insert first section with section name " << key);
    return false;
  }
  // Each element is stored completely before the next section is appended,
  // since appending moves the sections already in the array. A section that
  // cannot be appended (the document logged why) ends the list rather than
  // letting the next element overwrite the one before.
  auto it = container.begin();
  while (true) {
    kv_store_walk walk(storage, child);
    Container::value_type::key_map(walk, *it);
    if (++it == container.end() || !storage.insert_next_section(array, child)) break;
  }
  return true;
}

template <typename Container>
bool unserialize_stl_container_t_obj(Container& container, portable_storage& storage, hsection parent,
                                     const char* key) {
  using T = typename Container::value_type;
  container.clear();
  hsection child = nullptr;
  harray array = storage.get_first_section(key, child, parent);
  if (!array || !child) return false;
  do {
    T element{};
    kv_load_walk walk(storage, child);
    T::key_map(walk, element);
    container.push_back(std::move(element));
  } while (storage.get_next_section(array, child));
  return true;
}

}  // namespace serialization
}  // namespace lattis
