/*
 * Turns the loosely typed preset JSON into a complete StickerModeConfig, and maps gift names or
 * ids to effect keys. parse_sticker_mode_settings picks the sticker object, then reads layout,
 * dance model and team style first, because they fix the cell count that limits slot positions on
 * pages A and B. Unusable values fall back to defaults or are skipped instead of raising an error,
 * so one bad field does not cost the others. Separately, lookup_effect_key searches two fixed
 * tables: by exact name, by normalized name, then by gift id.
 */
#include "runtime_engine/modes/sticker.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_set>

#include "core/json/access.hpp"
#include "core/json/loose_numbers.hpp"

namespace zelto::engine {
namespace {

using Json = nlohmann::json;

// Shared by the code that builds effect addresses and the code that reads them, so both change
// together. It has to stay lower case, because effect_number_of looks for it in a lowered address.
constexpr std::string_view kEffectStem = "widget_stickerdance_game_effect_";

bool text_is(const Json* value, std::string_view text) {
  const std::string* s = json::text_of(value);
  return s && *s == text;
}

std::string text_one_of(const Json* value, std::initializer_list<std::string_view> accepted,
                        std::string_view fallback) {
  if (const std::string* s = json::text_of(value)) {
    // The match is exact and case-sensitive: "Left" is not "left" and gives the fallback.
    for (auto option : accepted) {
      if (*s == option) return *s;
    }
  }
  return std::string(fallback);
}

// Only a real JSON boolean counts; 1 or "true" gives the fallback, unlike number_rule, which also
// takes texts and flags.
bool flag_or(const Json* value, bool fallback) { return value && value->is_boolean() ? value->get<bool>() : fallback; }

std::string text_or_empty(const Json* value) {
  const std::string* s = json::text_of(value);
  return s ? *s : std::string();
}

// Numbers, numeric texts and flags, halves up; below 1 gives the default.
std::int64_t number_rule(const Json* value, std::int64_t fallback) {
  if (!value) return fallback;
  auto number = loose::number_or_flag_of(*value);
  if (!number || !std::isfinite(*number)) return fallback;
  // The lower limit is tested after rounding: 0.5 becomes 1 and is kept, while 0.4 becomes 0 and
  // gives the fallback. There is no upper limit short of the 64-bit range, so arithmetic on the
  // result must guard against overflow.
  const std::int64_t rounded = loose::saturate_i64(loose::round_half_up(*number));
  return rounded >= 1 ? rounded : fallback;
}

// A whole number, halves up, clamped; 0 when unreadable.
std::int64_t clamped_index(const Json* value, std::int64_t low, std::int64_t high) {
  auto number = json::finite_loose_number(value);
  // The 0 is returned without clamping, so it lies in range only while low is 0, as it is for both
  // callers. With limits 0 and 999, 1200 gives 999 and -3 gives 0.
  if (!number) return 0;
  return std::clamp(loose::saturate_i64(loose::round_half_up(*number)), low, high);
}

// The first `limit` Unicode scalar values of a UTF-8 text.
std::string first_chars(const std::string& text, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Bytes of the form 10xxxxxx continue a character, so only other bytes are counted. The cut
    // falls where the character after the limit starts, so none is split: "aéb" with limit 2 is
    // cut at byte 3 and keeps the two-byte é whole.
    if ((byte & 0xC0) != 0x80) {
      if (chars == limit) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

std::int64_t board_cells(const StickerModeConfig& config) {
  if (config.danceModel == "team") {
    // A team board multiplies three clamped factors: 4 * 2 * 3 = 24 cells by default, at least 2 *
    // 1 * 1 = 2 and at most 4 * 4 * 4 = 64. A missing or unreadable factor keeps its default.
    std::int64_t teams = 4, columns = 2, rows = 3;
    if (config.teamStyle && config.teamStyle->is_object()) {
      const Json& style = *config.teamStyle;
      if (auto v = json::i64_of(json::member(style, "teamCount"))) teams = std::clamp<std::int64_t>(*v, 2, 4);
      if (auto v = json::i64_of(json::member(style, "columnCount"))) columns = std::clamp<std::int64_t>(*v, 1, 4);
      if (auto v = json::i64_of(json::member(style, "rowCount"))) rows = std::clamp<std::int64_t>(*v, 1, 4);
    }
    return teams * columns * rows;
  }
  const std::string& layout = config.layoutPreset;
  if (layout == "vertical" || layout == "6x3") return 18;
  if (layout == "7x3") return 21;
  if (layout == "5x3") return 15;
  if (layout == "4x3") return 12;
  // Covers "8x3", which is also the default layout.
  return 24;
}

StickerPageConfig read_page(const Json& sticker, std::string_view name, std::int64_t lastCell) {
  // A page with the asked name comes back in every case; missing or malformed input only leaves
  // its slots empty.
  StickerPageConfig page;
  page.page = std::string(name);
  const Json* pages = json::member(sticker, "pages");
  if (!pages || !pages->is_array()) return page;
  const Json* slots = nullptr;
  for (const Json& element : *pages) {
    if (element.is_object() && !element.empty() && text_is(json::member(element, "page"), name)) {
      slots = json::member(element, "slots");
      // The first entry with this name decides, even if its slots turn out to be unusable; later
      // entries of the same name are not merged in.
      break;
    }
  }
  if (!slots || !slots->is_array()) return page;
  std::unordered_set<std::int64_t> used;
  for (const Json& slot : *slots) {
    if (!slot.is_object() || slot.empty()) continue;
    const Json* source = json::member(slot, "sourceType");
    // Passing this test also proves that source holds a text, which the dereference for sourceType
    // below relies on.
    if (!text_is(source, "anchor_exclusive") && !text_is(source, "gameplay")) continue;
    const std::int64_t index = clamped_index(json::member(slot, "slotIndex"), 0, lastCell);
    // Duplicates are judged after clamping, and the first slot keeps the cell. On a 24-cell board
    // lastCell is 23, so of two slots at 23 and 40 both land on 23 and the second is dropped. An
    // unreadable index lands on cell 0 in the same way.
    if (!used.insert(index).second) continue;
    StickerSlotConfig config;
    config.sourceType = *json::text_of(source);
    config.slotIndex = index;
    if (const std::string* s = json::text_of(json::member(slot, "anchorId"))) config.anchorId = *s;
    if (const std::string* s = json::text_of(json::member(slot, "gameplayGiftId"))) config.gameplayGiftId = *s;
    config.label = first_chars(text_or_empty(json::member(slot, "label")), 30);
    page.slots.push_back(std::move(config));
  }
  return page;
}

// The dance-effect number of an address (1..7), 0 when it names none.
int effect_number_of(std::string_view address) {
  // Works on a lowered copy, so "..._effect_3.PNG" gives 3. The address must end in .png, so one
  // with a query after it gives 0.
  std::string lower = loose::ascii_lower(address);
  constexpr std::string_view png = ".png";
  if (lower.size() < png.size() || lower.compare(lower.size() - png.size(), png.size(), png) != 0) return 0;
  lower.resize(lower.size() - png.size());
  const auto at = lower.rfind(kEffectStem);
  if (at == std::string::npos) return 0;
  const std::string_view rest = std::string_view(lower).substr(at + kEffectStem.size());
  // Exactly one digit may stand between the stem and the extension: "..._effect_12.png" gives 0
  // instead of being read as 1.
  if (rest.size() != 1 || rest[0] < '1' || rest[0] > '7') return 0;
  return rest[0] - '0';
}

std::optional<StickerGameplayGiftConfig> read_gameplay_gift(const Json& element) {
  if (!element.is_object() || element.empty()) return std::nullopt;
  const std::string* id = json::text_of(json::member(element, "giftId"));
  // A gift without a non-empty text id is dropped as a whole; other bad fields only fall back.
  if (!id || id->empty()) return std::nullopt;
  StickerGameplayGiftConfig gift;
  const int number = effect_number_of(loose::trim(text_or_empty(json::member(element, "effectImageUrl"))));
  // The address is rebuilt from its number rather than copied, so whatever host or path was given,
  // the result points at the shared asset base. An address that names no effect leaves the field
  // at its default.
  if (number > 0) gift.effectImageUrl = sticker_effect_image_url(number);
  if (auto effect = json::i64_of(json::member(element, "effectId"))) {
    // A readable effectId wins over the number in the address, and outside 0..14 it becomes 0.
    // Only when it is missing or unreadable does the number from the address step in: with image
    // 3, effectId 20 gives 0 but no effectId gives 3.
    gift.effectId = (*effect >= 0 && *effect <= 14) ? *effect : 0;
  } else {
    gift.effectId = number;
  }
  gift.giftId = *id;
  gift.giftName = text_or_empty(json::member(element, "giftName"));
  gift.giftIcon = text_or_empty(json::member(element, "giftIcon"));
  gift.durationSeconds = clamped_index(json::member(element, "durationSeconds"), 0, 999);
  gift.displayName = text_or_empty(json::member(element, "displayName"));
  // Kept raw here; range and duplicates are settled by assign_grid_indexes once all gifts are
  // known.
  gift.gridIndex = json::i64_of(json::member(element, "gridIndex"));
  return gift;
}

void assign_grid_indexes(std::vector<StickerGameplayGiftConfig>& gifts) {
  // Spreads gifts over nine cells in two passes, so that a gift without a valid cell cannot take
  // one that a later gift asks for. Gifts asking for 2, 2 and nothing get 2, 0 and 1. Gifts beyond
  // the ninth end up without an index.
  std::array<bool, 9> taken{};
  std::vector<StickerGameplayGiftConfig*> waiting;
  for (auto& gift : gifts) {
    // The range tests must come before the lookup in taken, which has only nine entries.
    if (gift.gridIndex && *gift.gridIndex >= 0 && *gift.gridIndex <= 8 && !taken[*gift.gridIndex]) {
      taken[*gift.gridIndex] = true;
    } else {
      gift.gridIndex.reset();
      waiting.push_back(&gift);
    }
  }
  for (auto* gift : waiting) {
    for (std::size_t cell = 0; cell < taken.size(); ++cell) {
      if (!taken[cell]) {
        taken[cell] = true;
        gift->gridIndex = static_cast<std::int64_t>(cell);
        break;
      }
    }
  }
}

StickerBackgroundEffect read_background_effect(const Json* value) {
  StickerBackgroundEffect effect{true, "score", "top1", "gold"};
  if (!value || !value->is_object()) return effect;
  const Json* range = json::member(*value, "range");
  const Json* enabled = json::member(*value, "enabled");
  // An explicit boolean decides. Without one, the effect is on unless range is "none", so
  // {"range": "none"} alone switches it off.
  effect.enabled = enabled && enabled->is_boolean() ? enabled->get<bool>() : !text_is(range, "none");
  effect.basis = text_is(json::member(*value, "basis"), "recent") ? "recent" : "score";
  effect.range = text_one_of(range, {"all", "none", "top1", "top2", "top3", "top4", "top5", "top6"}, "top1");
  effect.color =
      text_one_of(json::member(*value, "color"), {"red", "gold", "gray", "pink", "blue", "green", "white", "purple"},
                  "gold");
  return effect;
}

const Json& sticker_object(const Json& config) {
  auto found = config.find("sticker");
  // The second key is tried only when the first is absent. A "sticker" value that is not an object
  // leads to the whole config, not to "stickerMode". The result is a reference into config, which
  // must outlive it.
  if (found == config.end()) found = config.find("stickerMode");
  if (found != config.end() && found->is_object()) return *found;
  return config;
}

}  // namespace

std::string sticker_effect_image_url(int n) {
  std::string url(kStickerAssetBaseUrl);
  url += "zelto-plus/group_live/images/sticker_dance/";
  url += kEffectStem;
  // Writes a single character, so n has to be one digit; read_gameplay_gift passes 1 to 7.
  url += static_cast<char>('0' + n);
  url += ".png";
  return url;
}

StickerModeConfig parse_sticker_mode_settings(const std::optional<RuntimePresetSnapshot>& preset) {
  StickerModeConfig config;
  if (!preset || !preset->config.is_object()) {
    // Even without a usable config both pages exist, in the order A, B, as they do after a full
    // parse.
    config.pages = {StickerPageConfig{"A", {}}, StickerPageConfig{"B", {}}};
    return config;
  }
  const Json& sticker = sticker_object(preset->config);
  config.layoutPreset =
      text_one_of(json::member(sticker, "layoutPreset"), {"vertical", "8x3", "7x3", "6x3", "5x3", "4x3"}, "8x3");
  config.danceModel = text_is(json::member(sticker, "danceModel"), "team") ? "team" : "timing";
  if (const Json* style = json::member(sticker, "teamStyle")) config.teamStyle = *style;
  // board_cells reads layoutPreset, danceModel and teamStyle, so those must be set before this
  // line, and the pages can only be read after it.
  const std::int64_t lastCell = board_cells(config) - 1;
  config.pages.push_back(read_page(sticker, "A", lastCell));
  config.pages.push_back(read_page(sticker, "B", lastCell));
  if (const Json* gifts = json::member(sticker, "gameplayGifts"); gifts && gifts->is_array()) {
    for (const Json& element : *gifts) {
      // Rejected entries are left out before cells are assigned, so they do not use one up.
      if (auto gift = read_gameplay_gift(element)) config.gameplayGifts.push_back(std::move(*gift));
    }
    assign_grid_indexes(config.gameplayGifts);
  }
  // For settings with two choices only the non-default text is tested; anything else, including a
  // typo, gives the default.
  config.type = text_is(json::member(sticker, "type"), "normal") ? "normal" : "scoring";
  config.countdownEnabled = flag_or(json::member(sticker, "countdownEnabled"), true);
  config.countdownDuration = number_rule(json::member(sticker, "countdownDuration"), 300);
  config.decayEnabled = flag_or(json::member(sticker, "decayEnabled"), false);
  config.decayDuration = number_rule(json::member(sticker, "decayDuration"), 30);
  config.dynamicIconEnabled = flag_or(json::member(sticker, "dynamicIconEnabled"), false);
  config.backgroundEffect = read_background_effect(json::member(sticker, "backgroundEffect"));
  config.countdownDarkBackground = flag_or(json::member(sticker, "countdownDarkBackground"), false);
  // "center" is not in the list because it is the fallback, so the outcome is the same.
  config.countdownAlign = text_one_of(json::member(sticker, "countdownAlign"), {"left", "right"}, "center");
  config.gameplayQuantityVisible = flag_or(json::member(sticker, "gameplayQuantityVisible"), false);
  config.gamesWidgetEnabled = flag_or(json::member(sticker, "gamesWidgetEnabled"), true);
  config.autoFlipEnabled = flag_or(json::member(sticker, "autoFlipEnabled"), false);
  config.autoPauseOnTimeout = flag_or(json::member(sticker, "autoPauseOnTimeout"), false);
  // Being at least 1 after number_rule, the interval cannot make tick flip the page on every call
  // through a zero.
  config.flipInterval = number_rule(json::member(sticker, "flipInterval"), 5);
  config.scoreDisplay = text_is(json::member(sticker, "scoreDisplay"), "round_score") ? "round_score" : "quantity";
  config.scoreBarEnabled = flag_or(json::member(sticker, "scoreBarEnabled"), false);
  config.scoreBarTargetScore = number_rule(json::member(sticker, "scoreBarTargetScore"), 1000);
  config.scoreVisible = flag_or(json::member(sticker, "scoreVisible"), true);
  config.exclusiveGiftAutoBindEnabled = flag_or(json::member(sticker, "exclusiveGiftAutoBindEnabled"), true);
  config.interactiveVote = parse_interactive_vote_config(json::member(sticker, "interactiveVote"));
  return config;
}

// ---------------------------------------------------------------------------
// The effect catalogue

const std::vector<StickerEffectRow>& sticker_effect_names() {
  // Built once, on the first call, and then shared, so references to rows stay valid. Searches
  // take the first match, so order matters if two names normalize alike. Keys cannot be worked out
  // from names: "Birthday Cake" maps to "cake_slice".
  static const std::vector<StickerEffectRow> rows = {
      {"Baseball", "baseball"},
      {"Cat Paws", "cat_paws"},
      {"GG", "gg"},
      {"Heart Me", "heart_me"},
      {"Ice Cream Cone", "ice_cream_cone"},
      {"Little Sakura", "little_sakura"},
      {"Love Letter", "love_letter"},
      {"Love You", "love_you_so_much"},
      {"Nice to meet U", "nice_to_meet_u"},
      {"Popular Vote", "popular_vote"},
      {"Rose", "rose"},
      {"Suprised Fish", "suprised_fish"},
      {"TikTok", "tiktok"},
      {"You're awesome", "youre_awesome"},
      {"Community Fest", "community_fest"},
      {"Blow a kiss", "blow_a_kiss"},
      {"Birthday Cake", "cake_slice"},
      {"Coffee", "coffee"},
      {"Fairy Wings", "fairy_wings"},
      {"Headphone", "headphone"},
      {"Heart Puff", "heart_puff"},
      {"Light", "light"},
      {"Autumn 2024", "lightning_bolt"},
      {"Orange Juice", "orange_juice"},
      {"Power hug", "power_hug"},
      {"Cute Cat", "cute_cat"},
      {"Finger Heart", "finger_heart"},
      {"Potato", "potato"},
      {"Seriously", "seriously"},
      {"Peach", "peach"},
      {"Phoenix Flower", "phoenix_flower"},
      {"Okay", "okay"},
      {"Sweet Melon", "sweet_melon"},
      {"Dolphin", "dolphin"},
      {"Drip Brewing", "drip_brewing"},
      {"Hi bear", "hi_bear"},
      {"Lucky pig", "lucky_pig"},
      {"Pho", "pho"},
      {"Pork Rice Bowl", "pork_rice_bowl"},
      {"Rosa", "rosa"},
      {"Shamrock", "shamrock"},
      {"Tiny Diny", "tiny_diny"},
      {"udonnoww", "udonnoww"},
      {"BFF Necklace", "friendship_necklace"},
      {"Bing Chiling", "ice_cream"},
      {"Fukkachan", "fukkachan"},
      {"Gold Boxing Gloves", "gold_boxing_gloves"},
      {"Ice Lolly", "ice_lolly"},
      {"Journey Pass", "journey_pass"},
      {"nebaarukun", "nebaarukun"},
      {"Moon Rabbit", "moon_rabbit"},
      {"I love you", "i_love_you"},
      {"LIVE Up Pin", "live_up_pin"},
      {"Wink wink", "wink_wink"},
  };
  return rows;
}

const std::vector<StickerEffectRow>& sticker_effect_gift_ids() {
  // Holds ids as text because they are compared as text: "05655" would not match "5655". Each key
  // here also occurs in the name table.
  static const std::vector<StickerEffectRow> rows = {
      {"15063", "journey_pass"}, {"15231", "love_you_so_much"}, {"5269", "tiktok"},
      {"5487", "finger_heart"},  {"5655", "rose"},              {"5827", "ice_cream_cone"},
      {"6064", "gg"},            {"6784", "cake_slice"},        {"7934", "heart_me"},
      {"8913", "rosa"},          {"9947", "friendship_necklace"},
  };
  return rows;
}

std::string normalize_effect_name(std::string_view name) {
  // These characters vanish without parting a word, so "You're awesome" becomes "youre_awesome".
  // Anything else that is not an ASCII letter or digit acts as a separator.
  auto dropped = [](char32_t c) {
    switch (c) {
      case U'!': case U'"': case U'\'': case U'(': case U')': case U',': case U'.': case U'?':
      case U'[': case U']': case U'{': case U'}': case U'\u2018': case U'\u2019': case U'\u201C':
      case U'\u201D':
        return true;
      default: return false;
    }
  };
  std::string out;
  bool separator = false;
  for (std::size_t i = 0; i < name.size();) {
    const auto byte = static_cast<unsigned char>(name[i]);
    char32_t c = byte;
    std::size_t length = 1;
    // Characters are decoded so that a curly apostrophe is recognized as one dropped character;
    // taken byte by byte it would part the word, giving "you_re". A sequence cut off by the end of
    // the text is read as single bytes, which act as separators.
    if (byte >= 0xF0 && i + 3 < name.size() + 0) {
      length = 4;
      c = ((byte & 0x07u) << 18) | ((name[i + 1] & 0x3Fu) << 12) | ((name[i + 2] & 0x3Fu) << 6) | (name[i + 3] & 0x3Fu);
    } else if (byte >= 0xE0 && i + 2 < name.size()) {
      length = 3;
      c = ((byte & 0x0Fu) << 12) | ((name[i + 1] & 0x3Fu) << 6) | (name[i + 2] & 0x3Fu);
    } else if (byte >= 0xC0 && i + 1 < name.size()) {
      length = 2;
      c = ((byte & 0x1Fu) << 6) | (name[i + 1] & 0x3Fu);
    }
    i += length;
    if (dropped(c)) continue;
    const bool letter = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    const bool digit = c >= U'0' && c <= U'9';
    if (!letter && !digit) {
      separator = true;
      continue;
    }
    // The underscore is written only when another letter or digit follows, so runs shrink to one
    // and none stands at either end: " Hi - bear!" gives "hi_bear".
    if (separator && !out.empty()) out += '_';
    separator = false;
    out += static_cast<char>(letter && c <= U'Z' ? c - U'A' + U'a' : c);
  }
  return out;
}

std::optional<std::string_view> lookup_effect_key(std::string_view name, std::string_view id) {
  const std::string_view trimmed = loose::trim(name);
  // The name takes priority over the id: "rose!" with id "5269" gives "rose", and only a name that
  // matches nothing lets the id give "tiktok".
  if (!trimmed.empty()) {
    for (const auto& row : sticker_effect_names()) {
      if (row.from == trimmed) return row.key;
    }
    const std::string normalized = normalize_effect_name(trimmed);
    // A name made up only of punctuation or non-ASCII letters normalizes to nothing, so it goes
    // straight on to the id.
    if (!normalized.empty()) {
      for (const auto& row : sticker_effect_names()) {
        // Compared with the normalized name of the row, not with its key, so "cake_slice" passed
        // as a name finds nothing here.
        if (normalize_effect_name(row.from) == normalized) return row.key;
      }
    }
  }
  const std::string_view trimmedId = loose::trim(id);
  for (const auto& row : sticker_effect_gift_ids()) {
    if (row.from == trimmedId) return row.key;
  }
  return std::nullopt;
}

}  // namespace zelto::engine
