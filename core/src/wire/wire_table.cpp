#include "core/wire/wire_table.hpp"

namespace zelto::wire {

bool merge_string(std::string& value, Cursor& in, WireType type, DecodeError& error) {
  std::span<const std::uint8_t> bytes;
  if (!check_wire_type(type, WireType::LengthDelimited, error) || !read_length_delimited(in, bytes, error)) {
    value.clear();
    return false;
  }
  if (!is_valid_utf8(bytes)) {
    value.clear();
    return fail_decode(error, kInvalidUtf8);
  }
  if (!charge_decoded(in, bytes.size(), error)) {
    value.clear();
    return false;
  }
  const char* text = reinterpret_cast<const char*>(bytes.data());
  // A text longer than the storage (a fresh record's short buffer) is built
  // at its size in one step; one that fits is copied into the storage kept
  // (assign() would take its general path, which allows for overlap).
  if (bytes.size() > value.capacity()) {
    value = std::string(text, bytes.size());
  } else {
    value.clear();
    value.append(text, bytes.size());
  }
  return true;
}

bool merge_string_view(std::string_view& value, Cursor& in, WireType type, DecodeError& error) {
  // The checks and the charge in the order of merge_string, so that a record
  // holding a view fails where one holding the text would, with the same error.
  std::span<const std::uint8_t> bytes;
  value = {};
  if (!check_wire_type(type, WireType::LengthDelimited, error) || !read_length_delimited(in, bytes, error)) return false;
  if (!is_valid_utf8(bytes)) return fail_decode(error, kInvalidUtf8);
  if (!charge_decoded(in, bytes.size(), error)) return false;
  value = {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  return true;
}

bool merge_bytes(std::vector<std::uint8_t>& value, Cursor& in, WireType type, DecodeError& error) {
  std::span<const std::uint8_t> bytes;
  if (!check_wire_type(type, WireType::LengthDelimited, error) || !read_length_delimited(in, bytes, error)) {
    return false;
  }
  if (!charge_decoded(in, bytes.size(), error)) return false;
  value.assign(bytes.begin(), bytes.end());
  return true;
}

bool merge_bytes_view(std::span<const std::uint8_t>& value, Cursor& in, WireType type, DecodeError& error) {
  return check_wire_type(type, WireType::LengthDelimited, error) && read_length_delimited(in, value, error);
}

}  // namespace zelto::wire
