/*
 * Checks JSON input and words the errors for it. The failure builders share one path: describe
 * renders the offending value, format_float and append_escaped render its numbers and strings, and
 * concat joins the pieces into the message carried by a Failure. Beside them stand a nesting check
 * for values already parsed and a parser that refuses repeated top-level keys, which reports
 * through duplicate_field.
 */
#include "core/json/json_record.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

namespace zelto::json {
namespace {

// Appends s as a quoted JSON string. Bytes from 0x20 up, including those of multi-byte UTF-8
// characters, are copied as they are.
void append_escaped(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Sums the part sizes first so that the string is allocated once. The sum has no initial value, so
// at least one part is required.
template <class... Parts>
std::string concat(Parts... parts) {
  std::string out;
  out.reserve((std::string_view(parts).size() + ...));
  (out.append(parts), ...);
  return out;
}

}  // namespace

// The root container is level 1 and a bare scalar passes at any limit. With levels 1, [1] passes,
// but [[1]] queues its inner array at level 2 and fails. The explicit stack keeps deeply nested
// input from using up the call stack.
bool nests_within(const Json& v, std::size_t levels) {
  // Each entry is a container and its level; scalars are never pushed.
  std::vector<std::pair<const Json*, std::size_t>> pending;
  if (v.is_structured()) pending.emplace_back(&v, 1);
  while (!pending.empty()) {
    // Copied rather than bound by reference, because pop_back destroys the entry.
    const auto [value, level] = pending.back();
    pending.pop_back();
    if (level > levels) return false;
    for (const Json& child : *value) {
      if (child.is_structured()) pending.emplace_back(&child, level + 1);
    }
  }
  return true;
}

std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits, then laid out positionally (no exponent), as
  // the reader texts show numbers.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // std::from_chars does not accept a leading plus, which to_chars writes for non-negative
  // exponents.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  const int n = static_cast<int>(digits.size());
  // The digits stand for d.ddd times 10^exp, so exp decides where the point falls. 1500 gives
  // digits "15" and exp 3: two zeros are added for "1500.0". 1234.5 gives "12345" and exp 3: the
  // split after four digits yields "1234.5". 0.0025 gives "25" and exp -3: two zeros go in front
  // for "0.0025".
  if (exp >= n - 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exp - (n - 1)), '0');
    out += ".0";
  } else if (exp >= 0) {
    out.append(digits, 0, static_cast<std::size_t>(exp + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exp + 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  }
  return out;
}

// Scalars are shown with their value, while arrays, objects and binary data are named by kind
// alone, which keeps messages short for large input.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return "null";
    case Json::value_t::boolean:
      return value.get_ref<const Json::boolean_t&>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return concat("integer `", std::to_string(value.get_ref<const Json::number_integer_t&>()), "`");
    case Json::value_t::number_unsigned:
      return concat("integer `", std::to_string(value.get_ref<const Json::number_unsigned_t&>()),
                    "`");
    case Json::value_t::number_float:
      return concat("floating point `", format_float(value.get_ref<const Json::number_float_t&>()),
                    "`");
    case Json::value_t::string: {
      std::string out = "string ";
      append_escaped(out, value.get_ref<const Json::string_t&>());
      return out;
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
  }
  return "null";
}

Failure invalid_type(const Json& found, std::string_view a, std::string_view b, std::string_view c) {
  return Failure{concat("invalid type: ", describe(found), ", expected ", a, b, c)};
}

Failure invalid_value(const Json& found, std::string_view a, std::string_view b) {
  return Failure{concat("invalid value: ", describe(found), ", expected ", a, b)};
}

Failure invalid_length(std::size_t n, std::string_view a, std::string_view b, std::string_view c) {
  return Failure{concat("invalid length ", std::to_string(n), ", expected ", a, b, c)};
}

// For n 2, record R and fields 3 the message reads "invalid length 2, expected struct R with 3
// elements". The temporary strings live until the call returns, so passing them as views is fine.
Failure invalid_record_length(std::size_t n, std::string_view record, std::size_t fields) {
  return invalid_length(n, concat("struct ", record, " with "), std::to_string(fields),
                        " elements");
}

Failure missing_field(std::string_view key) {
  return Failure{concat("missing field `", key, "`")};
}

Failure duplicate_field(std::string_view key) {
  return Failure{concat("duplicate field `", key, "`")};
}

// Three or more variants are listed as "one of `a`, `b`, `c`"; two are joined with "or".
Failure unknown_variant(std::string_view text, std::span<const std::string_view> variants) {
  std::string out = concat("unknown variant `", text, "`, expected ");
  switch (variants.size()) {
    case 0: out += "there are no variants"; break;
    case 1: out += concat("`", variants[0], "`"); break;
    case 2: out += concat("`", variants[0], "` or `", variants[1], "`"); break;
    default:
      out += "one of ";
      for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) out += ", ";
        out += concat("`", variants[i], "`");
      }
  }
  return Failure{std::move(out)};
}

// An empty watched list means that every top-level key is checked. Repeats inside nested objects
// are accepted, as are repeats of keys not on a non-empty list.
Result<Json> parse_rejecting_duplicates(std::string_view text,
                                        std::span<const std::string_view> watched) {
  struct Duplicate {
    std::string key;
  };
  std::set<std::string, std::less<>> seen;
  auto on_event = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // Keys of the top-level object arrive at depth 1.
    if (event == Json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const Json::string_t&>();
      bool watch = watched.empty();
      for (auto w : watched) watch = watch || w == key;
      // Throwing stops the parse at the second occurrence, so a repeat is reported even if the
      // text is malformed further on. Returning false would merely discard the item and let
      // parsing continue.
      if (watch && !seen.insert(key).second) throw Duplicate{key};
    }
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), on_event);
  } catch (const Duplicate& d) {
    return duplicate_field(d.key);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace zelto::json
