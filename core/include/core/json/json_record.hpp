#pragma once
// The strict JSON record kit: a record declares its fields once, in one table,
// and the kit reads it from an already parsed value (object by key, array by
// position) and writes it back, with the reader texts every caller shows.
//
/// Usage:
///
///   struct Point {
///     std::string name;                  // required
///     std::int64_t x = 0;                // required
///     std::optional<std::int64_t> y;     // optional: null or missing = absent
///     std::vector<std::string> tags;     // see `defaulted` below
///     std::int64_t weight = 1;
///   };
///   // In the record's own namespace, found by argument-dependent lookup.
///   constexpr auto json_record(zelto::json::tag<Point>) {
///     using namespace zelto::json;
///     return record<Point>("Point",
///         field<&Point::name>("name"),
///         field<&Point::x>("x"),
///         field<&Point::y>("y", write_null),          // written as null when absent
///         field<&Point::tags>("tags", defaulted),     // missing: keeps {}
///         field<&Point::weight>("weight", defaulted)); // missing: keeps 1
///   }
///
///   zelto::Result<Point> p = zelto::json::read<Point>(value);
///   nlohmann::json obj = zelto::json::write(*p);             // keys byte-sorted
///   nlohmann::ordered_json text_form = zelto::json::write_ordered(*p);
///
/// Field rules:
///   - A member of type std::optional<X> is optional: null and (object form) a
///     missing key give absent; in the array form its element must be there
///     (null for absent). It is left out when absent on writing, unless
///     `write_null` is given.
///   - Any other member is required: a missing key fails with
///     "missing field `k`", an array that ends before it with
///     "invalid length i, expected struct Name with N elements".
///   - `defaulted`: a missing key or an array that ends before the field keeps
///     the member's initial value (its default member initialiser).
///   - `null_as_default`: null keeps the initial value instead of failing.
///   - `.read_with(f)` / `.write_with(g)` replace the value reader or writer:
///     f(const nlohmann::json&, X&) -> zelto::Status, or f(const nlohmann::json&)
///     -> zelto::Result<X>; g(const X&) -> nlohmann::json. For optional members
///     they see the inner X; null and absence stay the kit's.
///
/// Value kinds understood without help: bool, std::string, the integer types
/// (expectations "i8" … "u64"), float and double ("f32", "f64"), nlohmann::json
/// (a raw value, any JSON nested at most kMaxRawDepth levels), std::optional, std::vector ("a sequence"),
/// std::map<std::string, X> ("a map"), records with a `json_record` table and
/// enumerations with a `json_enum` table:
///
///   constexpr auto json_enum(zelto::json::tag<Mode>) {
///     return zelto::json::enumeration<Mode>({{Mode::free, "free"}, {Mode::pk, "pk"}});
///   }
///
/// Other types specialise `zelto::json::codec<T>` with `static Status read(const
/// Json&, T&)` and `template <class J> static J write(const T&)`.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace zelto::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

/// Names a type for argument-dependent lookup of `json_record` / `json_enum`.
template <class T>
struct tag {};

// ---------------------------------------------------------------------------
// Reader messages

/// The found-value text: "null", "boolean `true`", "integer `3`",
/// "floating point `1.5`", "string \"a\\\"b\"" (JSON escapes), "sequence", "map".
std::string describe(const Json& value);

/// Shortest round-trip decimal text of a float, positional, with ".0" added to
/// whole values ("1.5", "2.0", "1700000000000.0", "-0.0"); "NaN", "inf", "-inf".
std::string format_float(double value);

/// "invalid type: <found>, expected <a><b><c>".
Failure invalid_type(const Json& found, std::string_view a, std::string_view b = {},
                     std::string_view c = {});
/// "invalid value: <found>, expected <a><b>".
Failure invalid_value(const Json& found, std::string_view a, std::string_view b = {});
/// "invalid length <n>, expected <a><b><c>".
Failure invalid_length(std::size_t n, std::string_view a, std::string_view b = {},
                       std::string_view c = {});
/// "invalid length <n>, expected struct <record> with <fields> elements".
Failure invalid_record_length(std::size_t n, std::string_view record, std::size_t fields);
/// "missing field `<key>`".
Failure missing_field(std::string_view key);
/// "duplicate field `<key>`".
Failure duplicate_field(std::string_view key);
/// "unknown variant `<text>`, expected one of `a`, `b`, `c`" ("`a` or `b`" for
/// two, "`a`" for one, "there are no variants" for none).
Failure unknown_variant(std::string_view text, std::span<const std::string_view> variants);

// ---------------------------------------------------------------------------
// Field options

/// Options of one field; combine with `|`.
struct FieldOpts {
  std::uint8_t bits = 0;
  constexpr FieldOpts operator|(FieldOpts o) const { return FieldOpts{std::uint8_t(bits | o.bits)}; }
  constexpr bool has(FieldOpts o) const { return (bits & o.bits) == o.bits; }
};
/// A missing key, or an array ending before the field, keeps the initial value.
inline constexpr FieldOpts defaulted{1};
/// A JSON null keeps the initial value (for non-optional members).
inline constexpr FieldOpts null_as_default{2};
/// An absent optional member is written as null instead of being left out.
inline constexpr FieldOpts write_null{4};
/// The field is read but never written.
inline constexpr FieldOpts read_only{8};

namespace detail {

struct no_fn {};

template <class M>
struct member_traits;
template <class C, class V>
struct member_traits<V C::*> {
  using record_type = C;
  using value_type = V;
};

/// A type that stands for `std::optional<optional_value_type>` with the same
/// reading members (has_value, operator*, reset, emplace), stored otherwise.
template <class T>
concept optional_like = requires { typename T::optional_value_type; };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <optional_like T>
struct is_optional<T> : std::true_type {};

template <class T>
struct unwrap_optional {
  using type = T;
};
template <class T>
struct unwrap_optional<std::optional<T>> {
  using type = T;
};
template <optional_like T>
struct unwrap_optional<T> {
  using type = typename T::optional_value_type;
};

}  // namespace detail

/// One field of a record table: key, member, options and optional custom
/// reader / writer.
template <auto Member, class R = detail::no_fn, class W = detail::no_fn>
struct Field {
  using record_type = typename detail::member_traits<decltype(Member)>::record_type;
  using value_type = typename detail::member_traits<decltype(Member)>::value_type;
  using inner_type = typename detail::unwrap_optional<value_type>::type;
  static constexpr auto member = Member;
  static constexpr bool is_optional = detail::is_optional<value_type>::value;
  static constexpr bool has_reader = !std::is_same_v<R, detail::no_fn>;
  static constexpr bool has_writer = !std::is_same_v<W, detail::no_fn>;

  std::string_view key;
  FieldOpts opts{};
  R reader{};
  W writer{};

  /// True when neither a missing key nor a short array may leave it unset.
  constexpr bool required() const { return !is_optional && !opts.has(defaulted); }
  /// True when a short array may end before it.
  constexpr bool may_end_before() const { return opts.has(defaulted); }

  template <class F>
  constexpr Field<Member, F, W> read_with(F f) const {
    return {key, opts, f, writer};
  }
  template <class F>
  constexpr Field<Member, R, F> write_with(F f) const {
    return {key, opts, reader, f};
  }
};

/// Declares a field: `field<&Rec::member>("key", options)`.
template <auto Member>
constexpr Field<Member> field(std::string_view key, FieldOpts opts = {}) {
  return Field<Member>{key, opts};
}

/// A record's table: its name (for "struct <name>") and its fields in
/// declaration order.
template <class T, class... Fs>
struct Record {
  static constexpr std::size_t size = sizeof...(Fs);
  static_assert(size > 0, "a record needs fields");
  using record_type = T;

  std::string_view name;
  std::tuple<Fs...> fields;
  std::array<std::string_view, size> keys{};         // declaration order
  std::array<std::string_view, size> sorted_keys{};  // ascending byte order
  std::array<std::size_t, size> sorted_index{};      // declaration index of sorted_keys[i]

  constexpr Record(std::string_view n, Fs... fs) : name(n), fields(fs...) {
    std::size_t i = 0;
    ((keys[i] = fs.key, ++i), ...);
    for (std::size_t k = 0; k < size; ++k) {
      sorted_keys[k] = keys[k];
      sorted_index[k] = k;
    }
    // Insertion sort: constant evaluation, a few dozen keys at most.
    for (std::size_t k = 1; k < size; ++k) {
      for (std::size_t j = k; j > 0 && sorted_keys[j] < sorted_keys[j - 1]; --j) {
        std::swap(sorted_keys[j], sorted_keys[j - 1]);
        std::swap(sorted_index[j], sorted_index[j - 1]);
      }
    }
  }

  /// Declaration index of `key` (exact, case-sensitive), or `size` for none.
  constexpr std::size_t index_of(std::string_view key) const {
    std::size_t lo = 0, hi = size;
    while (lo < hi) {
      std::size_t mid = (lo + hi) / 2;
      if (sorted_keys[mid] < key) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo < size && sorted_keys[lo] == key ? sorted_index[lo] : size;
  }
};

/// Builds a record table: `record<Rec>("Rec", field<…>(…), …)`.
template <class T, class... Fs>
constexpr Record<T, Fs...> record(std::string_view name, Fs... fs) {
  static_assert((std::is_same_v<typename Fs::record_type, T> && ...),
                "every field must be a member of the record");
  return Record<T, Fs...>(name, fs...);
}

/// An enumeration's table of values and their exact texts, in declaration order.
template <class E, std::size_t N>
struct Enumeration {
  std::array<E, N> values;
  std::array<std::string_view, N> texts;

  constexpr std::string_view text_of(E e) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (values[i] == e) return texts[i];
    }
    return {};
  }
  constexpr std::optional<E> from_text(std::string_view s) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (texts[i] == s) return values[i];
    }
    return std::nullopt;
  }
};

template <class E, std::size_t N>
constexpr Enumeration<E, N> enumeration(const std::pair<E, std::string_view> (&items)[N]) {
  Enumeration<E, N> e{};
  for (std::size_t i = 0; i < N; ++i) {
    e.values[i] = items[i].first;
    e.texts[i] = items[i].second;
  }
  return e;
}

template <class T>
concept described_record = requires { json_record(tag<T>{}); };
template <class T>
concept described_enum = requires { json_enum(tag<T>{}); };

/// The table of a described record.
template <described_record T>
inline constexpr auto record_of = json_record(tag<T>{});
/// The table of a described enumeration.
template <described_enum E>
inline constexpr auto enum_of = json_enum(tag<E>{});

/// The exact text of an enumeration value.
template <described_enum E>
constexpr std::string_view enum_text(E e) {
  return enum_of<E>.text_of(e);
}

// ---------------------------------------------------------------------------
// Codecs: reading and writing one value of a type.

template <class T, class = void>
struct codec;

namespace detail {

template <class I>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class I>
Status read_integer(const Json& v, I& out) {
  if (v.is_number_unsigned()) {
    const auto u = v.get_ref<const Json::number_unsigned_t&>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      out = static_cast<I>(u);
      return {};
    }
    return invalid_value(v, int_name<I>());
  }
  if (v.is_number_integer()) {
    const auto s = v.get_ref<const Json::number_integer_t&>();
    if constexpr (std::is_signed_v<I>) {
      if (s >= static_cast<std::int64_t>(std::numeric_limits<I>::min()) &&
          s <= static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
        out = static_cast<I>(s);
        return {};
      }
    } else {
      if (s >= 0 && static_cast<std::uint64_t>(s) <= std::numeric_limits<I>::max()) {
        out = static_cast<I>(s);
        return {};
      }
    }
    return invalid_value(v, int_name<I>());
  }
  return invalid_type(v, int_name<I>());
}

template <class J, class K, class V>
void put(J& obj, K&& key, V&& value) {
  obj.template get_ref<typename J::object_t&>()[std::string(std::forward<K>(key))] = std::forward<V>(value);
}

}  // namespace detail

template <>
struct codec<bool> {
  static Status read(const Json& v, bool& out) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    out = v.get_ref<const Json::boolean_t&>();
    return {};
  }
  template <class J>
  static J write(bool b) {
    return J(b);
  }
};

template <>
struct codec<std::string> {
  static Status read(const Json& v, std::string& out) {
    if (!v.is_string()) return invalid_type(v, "a string");
    out = v.get_ref<const Json::string_t&>();
    return {};
  }
  template <class J>
  static J write(const std::string& s) {
    return J(s);
  }
};

template <class I>
struct codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static Status read(const Json& v, I& out) { return detail::read_integer(v, out); }
  template <class J>
  static J write(I i) {
    return J(i);
  }
};

template <class F>
struct codec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  static Status read(const Json& v, F& out) {
    if (!v.is_number()) return invalid_type(v, sizeof(F) == 4 ? "f32" : "f64");
    out = static_cast<F>(v.get<double>());
    return {};
  }
  template <class J>
  static J write(F f) {
    return J(static_cast<double>(f));
  }
};

/// How deeply a raw value may nest: the value itself is level 1, and each
/// array or object inside it one more. The front end's deepest payloads stay
/// near a dozen levels.
inline constexpr std::size_t kMaxRawDepth = 128;

/// True when no array or object in `v` sits deeper than `levels` (a scalar
/// nests 0 levels). Visits the value without recursion, so any depth is safe.
bool nests_within(const Json& v, std::size_t levels);

/// A raw value: any JSON nested no deeper than kMaxRawDepth, carried
/// unchanged; a deeper one fails with "recursion limit exceeded".
template <>
struct codec<Json> {
  static Status read(const Json& v, Json& out) {
    // Copying, comparing and writing a value recurse once per level, so a
    // deeply nested one would overflow the stack here or wherever it went.
    if (!nests_within(v, kMaxRawDepth)) return Failure{"recursion limit exceeded"};
    out = v;
    return {};
  }
  template <class J>
  static J write(const Json& v) {
    if constexpr (std::is_same_v<J, Json>) {
      return v;
    } else {
      return J(v);
    }
  }
};

template <class T>
struct codec<std::optional<T>> {
  static Status read(const Json& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    out.emplace();
    return codec<T>::read(v, *out);
  }
  template <class J>
  static J write(const std::optional<T>& o) {
    return o ? codec<T>::template write<J>(*o) : J(nullptr);
  }
};

template <detail::optional_like T>
struct codec<T> {
  using Inner = typename T::optional_value_type;
  static Status read(const Json& v, T& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    return codec<Inner>::read(v, out.emplace());
  }
  template <class J>
  static J write(const T& o) {
    return o ? codec<Inner>::template write<J>(*o) : J(nullptr);
  }
};

template <class T>
struct codec<std::vector<T>> {
  static Status read(const Json& v, std::vector<T>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    const auto& arr = v.get_ref<const Json::array_t&>();
    out.clear();
    out.reserve(arr.size());
    for (const auto& element : arr) {
      T item{};
      if (Status st = codec<T>::read(element, item); !st.ok()) {
        out.clear();
        return st;
      }
      out.push_back(std::move(item));
    }
    return {};
  }
  template <class J>
  static J write(const std::vector<T>& list) {
    typename J::array_t arr;
    arr.reserve(list.size());
    for (const auto& item : list) arr.push_back(codec<T>::template write<J>(item));
    return J(std::move(arr));
  }
};

template <class T>
struct codec<std::map<std::string, T>> {
  static Status read(const Json& v, std::map<std::string, T>& out) {
    if (!v.is_object()) return invalid_type(v, "a map");
    out.clear();
    for (const auto& [key, element] : v.get_ref<const Json::object_t&>()) {
      T item{};
      if (Status st = codec<T>::read(element, item); !st.ok()) {
        out.clear();
        return st;
      }
      out.emplace_hint(out.end(), key, std::move(item));
    }
    return {};
  }
  template <class J>
  static J write(const std::map<std::string, T>& map) {
    J obj = J::object();
    for (const auto& [key, item] : map) detail::put(obj, key, codec<T>::template write<J>(item));
    return obj;
  }
};

/// Enumerations: a JSON string, or an object with the text as its only key
/// and null as its value.
template <described_enum E>
struct codec<E> {
  static Status read(const Json& v, E& out) {
    constexpr auto& table = enum_of<E>;
    std::string_view text;
    if (v.is_string()) {
      text = v.get_ref<const Json::string_t&>();
    } else if (v.is_object()) {
      const auto& obj = v.get_ref<const Json::object_t&>();
      if (obj.size() != 1) return invalid_value(v, "map with a single key");
      text = obj.begin()->first;
      auto e = table.from_text(text);
      if (!e) return unknown_variant(text, table.texts);
      if (!obj.begin()->second.is_null()) return invalid_type(obj.begin()->second, "unit");
      out = *e;
      return {};
    } else {
      return invalid_type(v, "string or map");
    }
    auto e = table.from_text(text);
    if (!e) return unknown_variant(text, table.texts);
    out = *e;
    return {};
  }
  template <class J>
  static J write(E e) {
    return J(std::string(enum_of<E>.text_of(e)));
  }
};

// ---------------------------------------------------------------------------
// Record reading and writing

namespace detail {

template <class Fd, class T>
Status read_field(const Fd& f, const Json& v, T& out) {
  using V = typename Fd::value_type;
  using X = typename Fd::inner_type;
  auto& m = out.*Fd::member;
  if constexpr (!Fd::is_optional) {
    if (f.opts.has(null_as_default) && v.is_null()) return {};
  }
  if constexpr (!Fd::has_reader) {
    return codec<V>::read(v, m);
  } else {
    X* target;
    if constexpr (Fd::is_optional) {
      if (v.is_null()) {
        m.reset();
        return {};
      }
      target = &m.emplace();
    } else {
      target = &m;
    }
    if constexpr (std::is_invocable_r_v<Status, decltype(f.reader), const Json&, X&>) {
      return f.reader(v, *target);
    } else {
      auto r = f.reader(v);
      if (!r.ok()) return Failure{r.error()};
      *target = std::move(*r);
      return {};
    }
  }
}

template <class J, class Fd>
J write_value(const Fd& f, const typename Fd::inner_type& x) {
  if constexpr (Fd::has_writer) {
    return J(f.writer(x));
  } else {
    return codec<typename Fd::inner_type>::template write<J>(x);
  }
}

template <class J, class Fd, class T>
void write_field(const Fd& f, const T& in, J& obj) {
  if (f.opts.has(read_only)) return;
  const auto& m = in.*Fd::member;
  if constexpr (Fd::is_optional) {
    if (!m) {
      if (f.opts.has(write_null)) put(obj, f.key, J(nullptr));
      return;
    }
    put(obj, f.key, write_value<J>(f, *m));
  } else {
    put(obj, f.key, write_value<J>(f, m));
  }
}

template <class Rec, class T, std::size_t... Is>
Status dispatch_read(const Rec& rec, std::size_t idx, const Json& v, T& out,
                     std::index_sequence<Is...>) {
  Status st;
  (void)((idx == Is ? (st = read_field(std::get<Is>(rec.fields), v, out), true) : false) || ...);
  return st;
}

template <class Rec, std::size_t... Is>
std::size_t first_missing(const Rec& rec, const std::bitset<Rec::size>& seen,
                          std::index_sequence<Is...>) {
  std::size_t idx = Rec::size;
  (void)((!seen[Is] && std::get<Is>(rec.fields).required() ? (idx = Is, true) : false) || ...);
  return idx;
}

template <class Rec, class T, std::size_t... Is>
Status read_array_fields(const Rec& rec, const Json::array_t& arr, T& out,
                         std::index_sequence<Is...>) {
  Status st;
  const std::size_t n = arr.size();
  auto one = [&](auto idx_c) -> bool {
    constexpr std::size_t I = decltype(idx_c)::value;
    const auto& f = std::get<I>(rec.fields);
    if (I < n) {
      st = read_field(f, arr[I], out);
      return st.ok();
    }
    if (f.may_end_before()) return true;
    st = invalid_record_length(I, rec.name, Rec::size);
    return false;
  };
  (void)(one(std::integral_constant<std::size_t, Is>{}) && ...);
  return st;
}

}  // namespace detail

/// Reads the fields of `rec` from the members of a JSON object into `out`:
/// keys in ascending byte order, unknown keys skipped, the first faulty value
/// decides, then the first missing required field in declaration order.
/// `out` must hold the record's initial values.
template <class T, class... Fs>
Status read_object(const Record<T, Fs...>& rec, const Json::object_t& obj, T& out) {
  using Rec = Record<T, Fs...>;
  constexpr auto seq = std::make_index_sequence<Rec::size>{};
  std::bitset<Rec::size> seen;
  std::size_t f = 0;
  // Both sides are in ascending byte order: one merge pass matches them.
  for (const auto& [key, value] : obj) {
    const std::string_view k(key);
    while (f < Rec::size && rec.sorted_keys[f] < k) ++f;
    if (f == Rec::size) break;
    if (rec.sorted_keys[f] != k) continue;
    const std::size_t idx = rec.sorted_index[f++];
    if (Status st = detail::dispatch_read(rec, idx, value, out, seq); !st.ok()) return st;
    seen.set(idx);
  }
  if (std::size_t m = detail::first_missing(rec, seen, seq); m != Rec::size) {
    return missing_field(rec.keys[m]);
  }
  return {};
}

/// Reads the fields of `rec` from a JSON array, element i filling field i.
template <class T, class... Fs>
Status read_array(const Record<T, Fs...>& rec, const Json::array_t& arr, T& out) {
  using Rec = Record<T, Fs...>;
  if (Status st = detail::read_array_fields(rec, arr, out, std::make_index_sequence<Rec::size>{});
      !st.ok()) {
    return st;
  }
  if (arr.size() > Rec::size) return invalid_length(arr.size(), "fewer elements in array");
  return {};
}

/// Reads a record from an object or an array; anything else fails with
/// "invalid type: <found>, expected struct <name>".
template <class T, class... Fs>
Status read_record(const Record<T, Fs...>& rec, const Json& v, T& out) {
  if (v.is_object()) return read_object(rec, v.get_ref<const Json::object_t&>(), out);
  if (v.is_array()) return read_array(rec, v.get_ref<const Json::array_t&>(), out);
  return invalid_type(v, "struct ", rec.name);
}

/// Adds the fields of `rec` to the JSON object `obj` (json: byte-sorted keys;
/// ordered_json: declaration order after what `obj` already holds).
template <class J, class T, class... Fs>
void write_fields(const Record<T, Fs...>& rec, const T& in, J& obj) {
  if (!obj.is_object()) obj = J::object();
  std::apply([&](const auto&... f) { (detail::write_field(f, in, obj), ...); }, rec.fields);
}

template <described_record T>
struct codec<T> {
  static Status read(const Json& v, T& out) { return read_record(record_of<T>, v, out); }
  template <class J>
  static J write(const T& in) {
    J obj = J::object();
    write_fields(record_of<T>, in, obj);
    return obj;
  }
};

// ---------------------------------------------------------------------------
// Entry points

/// Reads a value of T (a record, list, enumeration, …) from a parsed value.
template <class T>
Result<T> read(const Json& v) {
  T out{};
  if (Status st = codec<T>::read(v, out); !st.ok()) return Failure{st.error()};
  return out;
}

/// Reads into `out`, which must hold T's initial values; on failure `out` is
/// unspecified and must not be used.
template <class T>
Status read_into(const Json& v, T& out) {
  return codec<T>::read(v, out);
}

/// Writes a value into a JSON value (objects keep their keys byte-sorted).
template <class T>
Json write(const T& v) {
  return codec<T>::template write<Json>(v);
}

/// Writes a value with objects in declaration order (for JSON text that lists
/// keys as declared).
template <class T>
OrderedJson write_ordered(const T& v) {
  return codec<T>::template write<OrderedJson>(v);
}

/// Adds the fields of a described record at the top level of `obj` (the
/// flattened form of a record inside a larger object).
template <described_record T, class J>
void write_into(const T& v, J& obj) {
  write_fields(record_of<T>, v, obj);
}

/// Declaration index of a key among a described record's fields, or
/// `record_of<T>.size` for a key the record does not declare.
template <described_record T>
constexpr std::size_t field_index(std::string_view key) {
  return record_of<T>.index_of(key);
}

// ---------------------------------------------------------------------------
// Text parsing

/// Parses JSON text. When `watched` is empty every key of the top-level object
/// is checked, otherwise only the keys listed: a key met twice fails with
/// "duplicate field `k`". Syntax errors give the parser's message.
Result<Json> parse_rejecting_duplicates(std::string_view text,
                                        std::span<const std::string_view> watched = {});

}  // namespace zelto::json
