/*
 * Lowercases UTF-8 text through ICU under the root locale, so the result does not depend on the
 * language settings of the machine.
 */
#include "runtime_engine/tools/tool_text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace zelto::engine {

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string lowered;
  unicode.toUTF8String(lowered);
  return lowered;
}

}  // namespace zelto::engine
