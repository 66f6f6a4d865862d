#pragma once
// Declarative protobuf records: one table per record lists its fields
// (number, name, kind, member) and one generic loop decodes any record from
// its table.
//
//   struct Image { std::vector<std::string> url_list; };
//   const wire::Table<Image>& wire_table(const Image*);   // in the header
//
//   constexpr wire::Field<Image> kImageFields[] = {
//       wire::field<&Image::url_list>(1, "url_list"),
//   };
//   constexpr wire::Table<Image> kImageTable{"Image", kImageFields};
//   const wire::Table<Image>& wire_table(const Image*) { return kImageTable; }
//
// The member type decides the kind: integers and enums read a varint (low
// bits kept), bool a varint != 0, float/double fixed 32/64 bits, std::string
// validated UTF-8, std::string_view validated UTF-8 as a view into the input
// (charged to the decoded-size budget as the text it stands for),
// std::vector<uint8_t> raw bytes, std::span<const uint8_t> a view into the input, std::optional<Record> a nested record (created on first
// occurrence, merged on later ones), std::optional<scalar> a scalar that keeps
// its presence, std::vector<...> a repeated field (integers packed or not),
// std::map<K, V> map entries (key = 1, value = 2, a repeated key replaces).
// A nested record type is found through `wire_table(const T*)` by ADL.

#include <array>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>
#include <bit>

#include "core/result.hpp"
#include "core/wire/wire_reader.hpp"

namespace zelto::wire {

/// How a field's value is read.
enum class FieldKind : std::uint8_t {
  Varint,           ///< integer from a varint, low bits kept
  Bool,             ///< varint, true when not 0
  ZigZag,           ///< sint32 / sint64
  Fixed32,          ///< four little-endian bytes (integer or float)
  Fixed64,          ///< eight little-endian bytes (integer or double)
  String,           ///< length-delimited UTF-8 text
  StringView,       ///< length-delimited UTF-8 text, a view into the input
  Bytes,            ///< length-delimited raw bytes, copied
  BytesView,        ///< length-delimited raw bytes, a view into the input
  Message,          ///< nested record, merged
  RepeatedVarint,   ///< integers, one varint per occurrence or packed runs
  RepeatedString,   ///< one text per occurrence
  RepeatedBytes,    ///< one byte string per occurrence
  RepeatedMessage,  ///< one new record per occurrence
  Map,              ///< entries with key field 1 and value field 2
};

template <class R>
using MergeFn = bool (*)(R& record, Cursor& in, WireType type, std::uint32_t budget,
                         DecodeError& error);

/// One row of a record's table. `merge` decodes one occurrence of the field
/// into the record; `budget` is the holding record's nesting budget.
template <class R>
struct Field {
  std::uint32_t number;
  std::string_view name;
  FieldKind kind;
  MergeFn<R> merge;
};

/// The fields of one record, with its name as error paths print it.
template <class R>
class Table {
 public:
  template <std::size_t N>
  constexpr Table(std::string_view name, const Field<R> (&fields)[N]) noexcept
      : name_(name), fields_(fields), count_(N) {
    static_assert(N < 255, "one byte indexes the fields");
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].number < kDense) dense_[fields[i].number] = static_cast<std::uint8_t>(i + 1);
    }
  }
  /// A record without listed fields (only its presence counts).
  constexpr explicit Table(std::string_view name) noexcept : name_(name) {}

  constexpr std::string_view name() const noexcept { return name_; }
  constexpr std::span<const Field<R>> fields() const noexcept { return {fields_, count_}; }

  /// The row of a field number, or null for an unlisted number.
  constexpr const Field<R>* find(std::uint32_t number) const noexcept {
    if (number < kDense) {
      const auto slot = dense_[number];
      return slot == 0 ? nullptr : fields_ + (slot - 1);
    }
    for (std::size_t i = 0; i < count_; ++i) {
      if (fields_[i].number == number) return fields_ + i;
    }
    return nullptr;
  }

 private:
  static constexpr std::uint32_t kDense = 64;
  std::string_view name_;
  const Field<R>* fields_ = nullptr;
  std::size_t count_ = 0;
  std::array<std::uint8_t, kDense> dense_{};
};

/// A type with a field table reachable through `wire_table(const T*)`.
template <class T>
concept Record = requires(const T* p) {
  { wire_table(p) } -> std::same_as<const Table<T>&>;
};

namespace detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T> struct is_map : std::false_type {};
template <class K, class V, class C, class A> struct is_map<std::map<K, V, C, A>> : std::true_type {};

template <class T>
concept Integer = (std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>;

template <class M> struct member_traits;
template <class C, class T> struct member_traits<T C::*> {
  using owner = C;
  using value = T;
};

template <class T>
consteval FieldKind scalar_kind() {
  if constexpr (std::is_same_v<T, bool>) return FieldKind::Bool;
  else if constexpr (std::is_same_v<T, float>) return FieldKind::Fixed32;
  else if constexpr (std::is_same_v<T, double>) return FieldKind::Fixed64;
  else return FieldKind::Varint;
}

template <class T>
consteval FieldKind default_kind() {
  if constexpr (std::is_same_v<T, std::string>) return FieldKind::String;
  else if constexpr (std::is_same_v<T, std::string_view>) return FieldKind::StringView;
  else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) return FieldKind::Bytes;
  else if constexpr (std::is_same_v<T, std::span<const std::uint8_t>>) return FieldKind::BytesView;
  else if constexpr (is_map<T>::value) return FieldKind::Map;
  else if constexpr (is_optional<T>::value) {
    using V = typename T::value_type;
    if constexpr (Integer<V> || std::is_floating_point_v<V> || std::is_same_v<V, bool>) return scalar_kind<V>();
    else return FieldKind::Message;
  } else if constexpr (is_vector<T>::value) {
    using V = typename T::value_type;
    if constexpr (std::is_same_v<V, std::string>) return FieldKind::RepeatedString;
    else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>) return FieldKind::RepeatedBytes;
    else if constexpr (Integer<V> || std::is_same_v<V, bool>) return FieldKind::RepeatedVarint;
    else return FieldKind::RepeatedMessage;
  } else {
    return scalar_kind<T>();
  }
}

}  // namespace detail

// ---- value readers, shared by the fields and the map entries ----

/// A varint into any integer (low bits kept), enum or bool.
template <class T>
inline bool merge_varint(T& value, Cursor& in, WireType type, DecodeError& error) {
  if (!check_wire_type(type, WireType::Varint, error)) return false;
  std::uint64_t raw = 0;
  if (!read_varint(in, raw, error)) return false;
  if constexpr (std::is_same_v<T, bool>) value = raw != 0;
  else value = static_cast<T>(raw);
  return true;
}

template <class T>
inline bool merge_zigzag(T& value, Cursor& in, WireType type, DecodeError& error) {
  if (!check_wire_type(type, WireType::Varint, error)) return false;
  std::uint64_t raw = 0;
  if (!read_varint(in, raw, error)) return false;
  if constexpr (sizeof(T) <= 4) value = static_cast<T>(decode_zigzag32(raw));
  else value = static_cast<T>(decode_zigzag64(raw));
  return true;
}

template <class T>
inline bool merge_fixed32(T& value, Cursor& in, WireType type, DecodeError& error) {
  if (!check_wire_type(type, WireType::ThirtyTwoBit, error)) return false;
  std::uint32_t raw = 0;
  if (!read_fixed32(in, raw, error)) return false;
  if constexpr (std::is_same_v<T, float>) value = std::bit_cast<float>(raw);
  else value = static_cast<T>(raw);
  return true;
}

template <class T>
inline bool merge_fixed64(T& value, Cursor& in, WireType type, DecodeError& error) {
  if (!check_wire_type(type, WireType::SixtyFourBit, error)) return false;
  std::uint64_t raw = 0;
  if (!read_fixed64(in, raw, error)) return false;
  if constexpr (std::is_same_v<T, double>) value = std::bit_cast<double>(raw);
  else value = static_cast<T>(raw);
  return true;
}

/// Text: replaces the value; not UTF-8 leaves it empty and fails.
bool merge_string(std::string& value, Cursor& in, WireType type, DecodeError& error);
/// Text as a view into the input: checked and charged as merge_string; not
/// UTF-8 leaves it empty and fails.
bool merge_string_view(std::string_view& value, Cursor& in, WireType type, DecodeError& error);
/// Raw bytes: replace the value, unchecked.
bool merge_bytes(std::vector<std::uint8_t>& value, Cursor& in, WireType type, DecodeError& error);
/// Raw bytes as a view into the input.
bool merge_bytes_view(std::span<const std::uint8_t>& value, Cursor& in, WireType type, DecodeError& error);

/// Decodes one field (key already read is not assumed: this reads the key)
/// of `record` and pushes (record, field) on failure of a listed field.
template <class R>
bool merge_next_field(const Table<R>& table, R& record, Cursor& in, std::uint32_t budget,
                      DecodeError& error) {
  std::uint32_t number = 0;
  WireType type{};
  if (!read_key(in, number, type, error)) return false;
  if (const Field<R>* field = table.find(number)) {
    if (field->merge(record, in, type, budget, error)) return true;
    error.push(table.name(), field->name);
    return false;
  }
  return skip_field(type, number, in, budget, error);
}

/// Merges one length-delimited occurrence into `record`: checks the wire
/// type and the budget, charges the record's size to the decoded-size
/// budget, then decodes fields up to the record's end with one budget less.
template <class R>
bool merge_message(const Table<R>& table, R& record, Cursor& in, WireType type, std::uint32_t budget,
                   DecodeError& error) {
  if (!check_wire_type(type, WireType::LengthDelimited, error)) return false;
  if (budget == 0) return fail_decode(error, "recursion limit reached");
  if (!charge_decoded(in, sizeof(R), error)) return false;
  std::uint64_t length = 0;
  if (!read_varint(in, length, error)) return false;
  if (length > in.remaining()) return fail_decode(error, "buffer underflow");
  const std::uint8_t* end = in.position() + length;
  while (in.position() < end) {
    if (!merge_next_field(table, record, in, budget - 1, error)) return false;
  }
  if (in.position() != end) return fail_decode(error, "delimited length exceeded");
  return true;
}

template <Record R>
inline bool merge_message(R& record, Cursor& in, WireType type, std::uint32_t budget, DecodeError& error) {
  return merge_message(wire_table(static_cast<const R*>(nullptr)), record, in, type, budget, error);
}

/// One value of a map entry or repeated element, by its C++ type.
template <class T>
inline bool merge_value(T& value, Cursor& in, WireType type, std::uint32_t budget, DecodeError& error) {
  if constexpr (std::is_same_v<T, std::string>) return merge_string(value, in, type, error);
  else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) return merge_bytes(value, in, type, error);
  else if constexpr (std::is_same_v<T, float>) return merge_fixed32(value, in, type, error);
  else if constexpr (std::is_same_v<T, double>) return merge_fixed64(value, in, type, error);
  else if constexpr (detail::Integer<T> || std::is_same_v<T, bool>) return merge_varint(value, in, type, error);
  else return merge_message(value, in, type, budget, error);
}

/// Repeated integers: a varint appends one value, a length-delimited run
/// appends packed varints until exactly its length is used.
template <class T>
bool merge_repeated_varint(std::vector<T>& values, Cursor& in, WireType type, DecodeError& error) {
  if (type == WireType::LengthDelimited) {
    std::uint64_t length = 0;
    if (!read_varint(in, length, error)) return false;
    if (length > in.remaining()) return fail_decode(error, "buffer underflow");
    const std::uint8_t* end = in.position() + length;
    while (in.position() < end) {
      T value{};
      if (!merge_varint(value, in, WireType::Varint, error) || !charge_decoded(in, sizeof(T), error)) return false;
      values.push_back(value);
    }
    if (in.position() != end) return fail_decode(error, "delimited length exceeded");
    return true;
  }
  T value{};
  if (!merge_varint(value, in, type, error) || !charge_decoded(in, sizeof(T), error)) return false;
  values.push_back(value);
  return true;
}

/// One map entry. The field's own wire type is not examined: every occurrence
/// is a length prefix and an entry record. A failure inside the entry pushes
/// nothing for the entry; the map field's row pushes its own pair.
template <class MapT>
bool merge_map_entry(MapT& map, Cursor& in, WireType /*type*/, std::uint32_t budget, DecodeError& error) {
  typename MapT::key_type key{};
  typename MapT::mapped_type value{};
  if (budget == 0) return fail_decode(error, "recursion limit reached");
  // An entry is a tree node: the pair and the node's links and colour.
  if (!charge_decoded(in, sizeof(typename MapT::value_type) + 4 * sizeof(void*), error)) return false;
  std::uint64_t length = 0;
  if (!read_varint(in, length, error)) return false;
  if (length > in.remaining()) return fail_decode(error, "buffer underflow");
  const std::uint8_t* end = in.position() + length;
  const std::uint32_t inner = budget - 1;
  while (in.position() < end) {
    std::uint32_t number = 0;
    WireType field_type{};
    if (!read_key(in, number, field_type, error)) return false;
    bool ok = false;
    if (number == 1) ok = merge_value(key, in, field_type, inner, error);
    else if (number == 2) ok = merge_value(value, in, field_type, inner, error);
    else ok = skip_field(field_type, number, in, inner, error);
    if (!ok) return false;
  }
  if (in.position() != end) return fail_decode(error, "delimited length exceeded");
  map.insert_or_assign(std::move(key), std::move(value));
  return true;
}

namespace detail {

template <auto Member, FieldKind Kind>
bool merge_member(typename member_traits<decltype(Member)>::owner& record, Cursor& in, WireType type,
                  std::uint32_t budget, DecodeError& error) {
  auto& slot = record.*Member;
  using T = std::remove_cvref_t<decltype(slot)>;
  if constexpr (Kind == FieldKind::String) {
    return merge_string(slot, in, type, error);
  } else if constexpr (Kind == FieldKind::StringView) {
    return merge_string_view(slot, in, type, error);
  } else if constexpr (Kind == FieldKind::Bytes) {
    return merge_bytes(slot, in, type, error);
  } else if constexpr (Kind == FieldKind::BytesView) {
    return merge_bytes_view(slot, in, type, error);
  } else if constexpr (Kind == FieldKind::Message) {
    if (!slot) slot.emplace();
    return merge_message(*slot, in, type, budget, error);
  } else if constexpr (Kind == FieldKind::Map) {
    return merge_map_entry(slot, in, type, budget, error);
  } else if constexpr (Kind == FieldKind::RepeatedMessage) {
    auto& element = slot.emplace_back();
    if (merge_message(element, in, type, budget, error)) return true;
    slot.pop_back();
    return false;
  } else if constexpr (Kind == FieldKind::RepeatedString) {
    if (!check_wire_type(type, WireType::LengthDelimited, error)) return false;
    if (!charge_decoded(in, sizeof(std::string), error)) return false;
    auto& element = slot.emplace_back();
    if (merge_string(element, in, type, error)) return true;
    slot.pop_back();
    return false;
  } else if constexpr (Kind == FieldKind::RepeatedBytes) {
    if (!charge_decoded(in, sizeof(std::vector<std::uint8_t>), error)) return false;
    auto& element = slot.emplace_back();
    if (merge_bytes(element, in, type, error)) return true;
    slot.pop_back();
    return false;
  } else if constexpr (Kind == FieldKind::RepeatedVarint) {
    return merge_repeated_varint(slot, in, type, error);
  } else if constexpr (is_optional<T>::value) {
    // A scalar that keeps its presence: the last value read, 0 included.
    typename T::value_type value{};
    if constexpr (Kind == FieldKind::ZigZag) {
      if (!merge_zigzag(value, in, type, error)) return false;
    } else if constexpr (Kind == FieldKind::Fixed32) {
      if (!merge_fixed32(value, in, type, error)) return false;
    } else if constexpr (Kind == FieldKind::Fixed64) {
      if (!merge_fixed64(value, in, type, error)) return false;
    } else {
      if (!merge_varint(value, in, type, error)) return false;
    }
    slot = value;
    return true;
  } else if constexpr (Kind == FieldKind::ZigZag) {
    return merge_zigzag(slot, in, type, error);
  } else if constexpr (Kind == FieldKind::Fixed32) {
    return merge_fixed32(slot, in, type, error);
  } else if constexpr (Kind == FieldKind::Fixed64) {
    return merge_fixed64(slot, in, type, error);
  } else {
    static_assert(Kind == FieldKind::Varint || Kind == FieldKind::Bool);
    return merge_varint(slot, in, type, error);
  }
}

}  // namespace detail

/// A table row for `Member` (a pointer to a data member); the kind follows
/// the member's type unless given (ZigZag, Fixed32, Fixed64 for integers).
template <auto Member,
          FieldKind Kind = detail::default_kind<typename detail::member_traits<decltype(Member)>::value>()>
constexpr Field<typename detail::member_traits<decltype(Member)>::owner> field(std::uint32_t number,
                                                                                std::string_view name) {
  return {number, name, Kind, &detail::merge_member<Member, Kind>};
}

/// Decodes a whole buffer as the outermost record: fields until the buffer is
/// used up, with the full nesting budget. Merges into `record`. The
/// decoded-size budget is `decoded_budget`, and what is left of it is written
/// back, so that several inputs (an envelope and its payload) share one.
template <class R>
bool decode_into(const Table<R>& table, R& record, std::span<const std::uint8_t> data, DecodeError& error,
                 std::size_t& decoded_budget) {
  Cursor in(data, decoded_budget);
  bool ok = true;
  while (ok && !in.empty()) ok = merge_next_field(table, record, in, kRecursionLimit, error);
  decoded_budget = in.decoded_left();
  return ok;
}

/// As above with a budget of its own of kDefaultMaxDecodedBytes.
template <class R>
bool decode_into(const Table<R>& table, R& record, std::span<const std::uint8_t> data, DecodeError& error) {
  std::size_t decoded_budget = kDefaultMaxDecodedBytes;
  return decode_into(table, record, data, error, decoded_budget);
}

template <Record R>
inline bool decode_into(R& record, std::span<const std::uint8_t> data, DecodeError& error,
                        std::size_t& decoded_budget) {
  return decode_into(wire_table(static_cast<const R*>(nullptr)), record, data, error, decoded_budget);
}

template <Record R>
inline bool decode_into(R& record, std::span<const std::uint8_t> data, DecodeError& error) {
  return decode_into(wire_table(static_cast<const R*>(nullptr)), record, data, error);
}

/// A whole buffer as a record, or the decode error's text form.
template <Record R>
Result<R> decode(std::span<const std::uint8_t> data) {
  R record{};
  DecodeError error;
  if (!decode_into(record, data, error)) return fail(error.to_string());
  return record;
}

/// One decoded-size budget for inputs that are decoded apart but belong
/// together: the bodies of one push frame are decoded one by one where they
/// are dispatched, and all of them together may build no more than what the
/// frame's envelope and batch left. Usable from any thread; inputs decoded
/// at the same time each get what the others have not taken.
class SharedDecodeBudget {
 public:
  explicit SharedDecodeBudget(std::size_t bytes) noexcept : left_(bytes) {}

  std::size_t left() const noexcept { return left_.load(std::memory_order_relaxed); }

  /// Decodes `data` into `record` with what is left, and keeps what the
  /// decode did not spend.
  template <Record R>
  bool decode_into(R& record, std::span<const std::uint8_t> data, DecodeError& error) {
    std::size_t taken = left_.exchange(0, std::memory_order_relaxed);
    const bool ok = wire::decode_into(record, data, error, taken);
    left_.fetch_add(taken, std::memory_order_relaxed);
    return ok;
  }

 private:
  std::atomic<std::size_t> left_;
};

/// As decode(data), with the decoded size charged to `budget` (a budget of
/// its own when null).
template <Record R>
Result<R> decode(std::span<const std::uint8_t> data, SharedDecodeBudget* budget) {
  if (budget == nullptr) return decode<R>(data);
  R record{};
  DecodeError error;
  if (!budget->decode_into(record, data, error)) return fail(error.to_string());
  return record;
}

}  // namespace zelto::wire
