/*
 * Serves presets, library anchors, avatar uploads and the gift catalogue from JSON arrays held in
 * one PresetState. A request is checked, the matching record is found or built in place, and a
 * copy goes back in the reply. The route bodies and the seed methods share the same builders, so
 * seeded and posted records have the same shape. Those builders do not lock: the route entry
 * points and the public PresetState methods take the mutex once, and it is not recursive.
 */
#include "fake_vendor/preset_routes.hpp"

#include "fake_vendor/route_target.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace zelto::testing {

using nlohmann::json;

namespace {

constexpr std::array kGameModes{"FREE", "SOLO", "PK", "MULTI_PK", "STICKER"};
// The members of a stored configuration that an update may replace; other keys in the body never
// reach configJson.
constexpr std::array kConfigKeys{"free", "solo", "pk", "multiPk", "sticker"};
constexpr const char* kAvatarHost = "https://assets.zeltoplus.example/zelto-plus/avatar/";

// The fallback covers a non-object, a missing key and a value that is not a string. An empty
// string that is present comes back as it is, so callers test for empty() to require a value.
std::string text_or(const json& object, const char* key, std::string fallback = {}) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Unlike text_or, this also turns an empty string into null, so optional fields hold either real
// text or null.
json text_or_null(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty() ? *it : json(nullptr);
}

bool known_mode(const std::string& mode) {
  return std::find(kGameModes.begin(), kGameModes.end(), mode) != kGameModes.end();
}

// The pointer goes into the array itself, so writes through it change the stored record. Adding to
// or erasing from that array can invalidate it.
json* find_by_id(json& list, std::string_view id) {
  for (auto& item : list)
    if (item.value("id", "") == id) return &item;
  return nullptr;
}

// Copies the library fields into the preset, so later edits or deletion of the library anchor
// leave this entry as it was. The score and the flags exist only on the preset's copy.
json preset_anchor(const json& library, std::size_t order) {
  return {{"id", library["id"]},
          {"tiktokId", library["tiktokId"]},
          {"name", library["name"]},
          {"avatarUrl", library["avatarUrl"]},
          {"exclusiveGiftId", library["exclusiveGiftId"]},
          {"exclusiveGiftIconUrl", library["exclusiveGiftIconUrl"]},
          {"exclusiveGiftName", library["exclusiveGiftName"]},
          {"totalScore", 0},
          {"isEliminated", false},
          {"isActive", true},
          {"displayOrder", order}};
}

// Closes the gap after a removal: orders 0, 1, 2 without the middle one become 0, 1. New anchors
// take the list size as their order, so a leftover 0, 2 would give the next one a second 2.
void renumber(json& preset) {
  std::size_t order = 0;
  for (auto& anchor : preset["anchors"]) anchor["displayOrder"] = order++;
}

json room_presets(const json& presets, const std::string& room) {
  json out = json::array();
  for (const auto& p : presets)
    if (p["roomTiktokId"] == room) out.push_back(p);
  // Stable, so presets with equal displayOrder stay in creation order. Ties can arise when a
  // reorder names only some of a room's presets.
  std::stable_sort(out.begin(), out.end(),
                   [](const json& a, const json& b) { return a["displayOrder"].get<long long>() < b["displayOrder"].get<long long>(); });
  return out;
}

VendorReply bad_request(std::string error) { return VendorReply::fail(std::move(error), 400); }
VendorReply not_found(std::string what) { return VendorReply::fail(std::move(what) + " not found", 404); }

}  // namespace

// The routes' bodies, with the state's lock held by each entry point.
struct PresetRoutes {
  // One counter serves all prefixes, so an anchor created first and a preset after it are
  // "anchor-1" and "preset-2". PresetState befriends this struct by its name in the enclosing
  // namespace; inside the unnamed namespace it would lose access to the private members.
  static std::string new_id(PresetState& s, const char* prefix) { return prefix + std::to_string(s.next_id_++); }
  // A simulated clock: each stamp is 1000 later than the last, so later changes get larger times
  // and runs are repeatable.
  static long long tick(PresetState& s) { return s.clock_ += 1000; }

  static json make_anchor(PresetState& s, const json& body, const std::string& room) {
    // One tick fills both stamps, so a record that was never edited has equal createdAt and
    // updatedAt.
    const long long now = tick(s);
    json anchor = {{"id", new_id(s, "anchor-")},
                   {"tiktokId", text_or_null(body, "tiktokId")},
                   {"tiktokUniqueId", text_or_null(body, "tiktokUniqueId")},
                   {"name", text_or(body, "name")},
                   {"avatarUrl", text_or_null(body, "avatarUrl")},
                   {"exclusiveGiftId", text_or_null(body, "exclusiveGiftId")},
                   {"exclusiveGiftIconUrl", text_or_null(body, "exclusiveGiftIconUrl")},
                   {"exclusiveGiftName", text_or_null(body, "exclusiveGiftName")},
                   {"roomTiktokId", room},
                   {"createdAt", now},
                   {"updatedAt", now}};
    s.anchors_.push_back(anchor);
    return anchor;
  }

  // The returned reference points at the last element of presets_ and holds until that array grows
  // or shrinks.
  static json& make_preset(PresetState& s, const json& body, const std::string& room, std::string mode) {
    const long long now = tick(s);
    const json config = body.contains("gameConfig") ? body["gameConfig"] : json::object();
    json gifts = body.contains("targetGifts") && body["targetGifts"].is_array() ? body["targetGifts"] : json::array();
    long long order = 0;
    // Takes one more than the room's highest order instead of the preset count, because deletions
    // leave gaps: with orders 0 and 2 left, the new preset gets 3. Other rooms do not count, and a
    // room's first preset gets 0.
    for (const auto& p : s.presets_)
      if (p["roomTiktokId"] == room) order = std::max(order, p["displayOrder"].get<long long>() + 1);
    const std::string id = new_id(s, "preset-");
    // Configuration and target gifts are stored as dumped JSON text, so code that changes them has
    // to parse, edit and dump again.
    json preset = {{"id", id},
                   {"name", text_or(body, "name")},
                   {"gameMode", std::move(mode)},
                   {"tiktokUniqueId", text_or(body, "tiktokUniqueId", room)},
                   {"roomTiktokId", room},
                   {"anchors", json::array()},
                   {"configJson", config.dump()},
                   {"targetGiftsJson", json{{"targetGifts", std::move(gifts)}}.dump()},
                   {"widgetToken", text_or(body, "widgetToken", "wt-" + id)},
                   {"displayOrder", order},
                   {"createdAt", now},
                   {"updatedAt", now}};
    s.presets_.push_back(std::move(preset));
    return s.presets_.back();
  }

  // Puts library anchors into a preset; the text of the first refusal, else "".
  static std::string add_anchors(PresetState& s, json& preset, const json& ids) {
    for (const auto& id : ids) {
      if (!id.is_string()) return "anchorIds must be strings";
      const json* library = find_by_id(s.anchors_, id.get<std::string>());
      if (!library) return "Anchor " + id.get<std::string>() + " not found";
      // An anchor already in the preset is skipped without an error, which also absorbs ids
      // repeated within one request. Ids before a refused one have already been added.
      if (find_by_id(preset["anchors"], id.get<std::string>())) continue;
      preset["anchors"].push_back(preset_anchor(*library, preset["anchors"].size()));
    }
    return {};
  }

  static VendorReply presets(PresetState& s, const VendorCall& call) {
    const auto room = query_param(call, "roomTiktokId");
    if (!room || room->empty()) return bad_request("roomTiktokId is required");
    std::lock_guard lock(s.mutex_);
    // GET and POST share this body and its room check; whatever is not GET goes on to create a
    // preset.
    if (call.method == "GET") return VendorReply::ok(room_presets(s.presets_, *room));
    const json body = call.json();
    if (!body.is_object()) return bad_request("invalid JSON body");
    if (text_or(body, "name").empty()) return bad_request("name is required");
    const std::string mode = text_or(body, "gameMode");
    if (!known_mode(mode)) return bad_request("invalid gameMode: " + mode);
    json& preset = make_preset(s, body, *room, mode);
    if (body.contains("anchors") && body["anchors"].is_array()) {
      json ids = json::array();
      // Entries may be anchor objects or bare ids. An object without an id becomes null, which
      // add_anchors refuses because it is not a string.
      for (const auto& a : body["anchors"]) ids.push_back(a.is_object() ? a.value("id", json()) : a);
      if (auto error = add_anchors(s, preset, ids); !error.empty()) {
        // The new preset is still the last element, since make_preset appended it and the lock has
        // been held since. Erasing it keeps a refused create from leaving a half-filled preset,
        // though the id and clock steps stay used.
        s.presets_.erase(s.presets_.end() - 1);
        return bad_request(error);
      }
    }
    return VendorReply::ok(preset);
  }

  static VendorReply preset_by_path(PresetState& s, const VendorCall& call) {
    const auto parts = route_target(call).parts;  // "presets", id, ...
    if (parts.size() < 2) return not_found("Route");
    std::lock_guard lock(s.mutex_);
    // Has to come before the id lookup, which would take "display-order" for a preset id and
    // answer 404. display_order relies on the lock taken here.
    if (parts[1] == "display-order" && parts.size() == 2 && call.method == "PUT") return display_order(s, call);
    json* preset = find_by_id(s.presets_, parts[1]);
    if (!preset) return not_found("Preset");
    const json body = call.json();
    if (parts.size() == 2 && call.method == "DELETE") {
      // A json array keeps its elements contiguous, so the pointer's distance from the first
      // element is the index to erase.
      s.presets_.erase(s.presets_.begin() + (preset - &s.presets_[0]));
      return VendorReply::ok();
    }
    if (parts.size() == 3 && parts[2] == "game-config" && call.method == "PUT") return update(s, *preset, body);
    if (parts.size() >= 3 && parts[2] == "anchors") {
      if (parts.size() == 3 && call.method == "POST") {
        if (!body.is_object() || !body.contains("anchorId")) return bad_request("anchorId is required");
        // add_anchors would skip a duplicate silently; the single-anchor call reports it as a 400,
        // so it is checked here first.
        if (find_by_id((*preset)["anchors"], text_or(body, "anchorId"))) return bad_request("Anchor already in preset");
        if (auto error = add_anchors(s, *preset, json::array({body["anchorId"]})); !error.empty())
          return bad_request(error);
      } else if (parts.size() == 4 && parts[3] == "batch" && call.method == "POST") {
        if (!body.is_object() || !body.contains("anchorIds") || !body["anchorIds"].is_array())
          return bad_request("anchorIds is required");
        if (auto error = add_anchors(s, *preset, body["anchorIds"]); !error.empty()) return bad_request(error);
      } else if (parts.size() == 3 && call.method == "DELETE") {
        (*preset)["anchors"] = json::array();
      } else if (parts.size() == 4 && call.method == "DELETE") {
        auto& list = (*preset)["anchors"];
        const auto before = list.size();
        list.erase(std::remove_if(list.begin(), list.end(), [&](const json& a) { return a["id"] == parts[3]; }),
                   list.end());
        // An unchanged size means that no anchor had this id; the reply is then 404 and updatedAt
        // stays as it was.
        if (list.size() == before) return not_found("Anchor");
        renumber(*preset);
      } else {
        return not_found("Route");
      }
      (*preset)["updatedAt"] = tick(s);
      return VendorReply::ok(*preset);
    }
    return not_found("Route");
  }

  static VendorReply update(PresetState& s, json& preset, const json& body) {
    if (!body.is_object()) return bad_request("invalid JSON body");
    // Set by each recognised key, so a body holding only unknown keys is refused and does not
    // count as an update.
    bool any = false;
    if (body.contains("name")) {
      if (text_or(body, "name").empty()) return bad_request("name must be a non-empty string");
      preset["name"] = body["name"];
      any = true;
    }
    if (body.contains("gameMode")) {
      if (!known_mode(text_or(body, "gameMode"))) return bad_request("invalid gameMode: " + text_or(body, "gameMode"));
      preset["gameMode"] = body["gameMode"];
      any = true;
    }
    if (body.contains("tiktokUniqueId")) {
      preset["tiktokUniqueId"] = text_or(body, "tiktokUniqueId");
      any = true;
    }
    // With exceptions turned off, unparsable text gives a discarded value. That, like a stored
    // configuration that is not an object, is replaced by an empty object so that keys can be set
    // on it.
    json config = json::parse(preset["configJson"].get<std::string>(), nullptr, false);
    if (!config.is_object()) config = json::object();
    // Each mode key is replaced whole, not merged: with {"free": {"a": 1}, "pk": {"b": 2}} stored,
    // a body with "pk": {"c": 3} leaves free alone and drops b.
    for (const char* key : kConfigKeys) {
      if (!body.contains(key)) continue;
      config[key] = body[key];
      any = true;
    }
    preset["configJson"] = config.dump();
    if (body.contains("targetGifts")) {
      if (!body["targetGifts"].is_array()) return bad_request("targetGifts must be a list");
      preset["targetGiftsJson"] = json{{"targetGifts", body["targetGifts"]}}.dump();
      any = true;
    }
    if (!any) return bad_request("No update payload provided");
    preset["updatedAt"] = tick(s);
    return VendorReply::ok(preset);
  }

  // Runs under the lock that preset_by_path holds; locking here again would deadlock.
  static VendorReply display_order(PresetState& s, const VendorCall& call) {
    const auto room = query_param(call, "roomTiktokId");
    if (!room || room->empty()) return bad_request("roomTiktokId is required");
    const json body = call.json();
    if (!body.is_object() || !body.contains("presetIds") || !body["presetIds"].is_array())
      return bad_request("presetIds is required");
    long long order = 0;
    // All ids are checked before any order is written, so a refusal changes nothing, and the
    // second loop can dereference the lookup without a null test.
    for (const auto& id : body["presetIds"]) {
      json* preset = id.is_string() ? find_by_id(s.presets_, id.get<std::string>()) : nullptr;
      if (!preset || (*preset)["roomTiktokId"] != *room) return bad_request("unknown preset id: " + id.dump());
    }
    // The position in the list becomes the order: ["preset-3", "preset-1"] gives them 0 and 1.
    // Presets that are not named keep their old order.
    for (const auto& id : body["presetIds"]) (*find_by_id(s.presets_, id.get<std::string>()))["displayOrder"] = order++;
    return VendorReply::ok(room_presets(s.presets_, *room));
  }

  static VendorReply anchors(PresetState& s, const VendorCall& call) {
    const auto room = query_param(call, "roomTiktokId");
    if (!room || room->empty()) return bad_request("roomTiktokId is required");
    std::lock_guard lock(s.mutex_);
    if (call.method == "GET") {
      json out = json::array();
      for (const auto& a : s.anchors_)
        if (a["roomTiktokId"] == *room) out.push_back(a);
      return VendorReply::ok(std::move(out));
    }
    const json body = call.json();
    if (!body.is_object()) return bad_request("invalid JSON body");
    if (text_or(body, "name").empty()) return bad_request("name is required");
    return VendorReply::ok(make_anchor(s, body, *room));
  }

  static VendorReply anchor_by_path(PresetState& s, const VendorCall& call) {
    const auto parts = route_target(call).parts;
    if (parts.size() != 2) return not_found("Route");
    std::lock_guard lock(s.mutex_);
    json* anchor = find_by_id(s.anchors_, parts[1]);
    if (!anchor) return not_found("Anchor");
    if (call.method == "DELETE") {
      // Only the library entry goes; presets that contain this anchor keep their own copy.
      s.anchors_.erase(s.anchors_.begin() + (anchor - &s.anchors_[0]));
      return VendorReply::ok();
    }
    const json body = call.json();
    if (!body.is_object()) return bad_request("invalid JSON body");
    // Checked before the first write, so a refused name leaves the stored anchor untouched.
    if (body.contains("name") && text_or(body, "name").empty()) return bad_request("name is required");
    for (const char* key : {"tiktokId", "tiktokUniqueId", "avatarUrl", "exclusiveGiftId", "exclusiveGiftIconUrl",
                            "exclusiveGiftName"}) {
      // An absent key keeps the stored value, while a key sent as null, an empty string or a
      // non-string clears it to null.
      if (body.contains(key)) (*anchor)[key] = text_or_null(body, key);
    }
    if (body.contains("name")) (*anchor)["name"] = body["name"];
    (*anchor)["updatedAt"] = tick(s);
    return VendorReply::ok(*anchor);
  }

  static VendorReply avatar_from_url(PresetState& s, const VendorCall& call) {
    const std::string url = text_or(call.json(), "imageUrl");
    // rfind with position 0 can match only at the start, which makes it a prefix test. The image
    // is not fetched; the reply just names a new hosted address.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return bad_request("imageUrl must be an http(s) URL");
    std::lock_guard lock(s.mutex_);
    return VendorReply::ok({{"url", kAvatarHost + new_id(s, "url-") + ".png"}});
  }

  static VendorReply avatar_file(PresetState& s, const VendorCall& call) {
    const auto* type = call.header("Content-Type");
    // Looks only at the content type's prefix and for the field name in the raw body. The
    // multipart content is neither parsed nor stored.
    if (!type || type->rfind("multipart/form-data", 0) != 0 || call.body.find("name=\"file\"") == std::string::npos)
      return bad_request("file is required");
    std::lock_guard lock(s.mutex_);
    return VendorReply::ok({{"url", kAvatarHost + new_id(s, "file-") + ".png"}});
  }

  static VendorReply gifts(PresetState& s, const VendorCall&) {
    std::lock_guard lock(s.mutex_);
    // The query is ignored, so the same catalogue is returned for each room and platform.
    return VendorReply::ok(s.gifts_);
  }
};

json PresetState::seed_anchor(const json& fields) {
  std::lock_guard lock(mutex_);
  return PresetRoutes::make_anchor(*this, fields, text_or(fields, "roomTiktokId"));
}

json PresetState::seed_preset(const json& fields) {
  std::lock_guard lock(mutex_);
  // Seeding skips the checks of the create route: a missing name is stored as empty text, and
  // gameMode is not compared with the known modes.
  json& stored = PresetRoutes::make_preset(*this, fields, text_or(fields, "roomTiktokId"), text_or(fields, "gameMode", "FREE"));
  // add_anchors does not touch presets_ as a list, so `stored` remains valid across the call.
  if (fields.is_object() && fields.contains("anchorIds")) PresetRoutes::add_anchors(*this, stored, fields["anchorIds"]);
  return stored;
}

void PresetState::seed_gifts(json entries) {
  std::lock_guard lock(mutex_);
  // Anything but an array empties the catalogue, so the gift route always answers with a list.
  gifts_ = entries.is_array() ? std::move(entries) : json::array();
}

json PresetState::presets() const {
  std::lock_guard lock(mutex_);
  return presets_;
}

json PresetState::preset(std::string_view id) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : presets_)
    if (p.value("id", "") == id) return p;
  return nullptr;
}

json PresetState::anchors() const {
  std::lock_guard lock(mutex_);
  return anchors_;
}

void add_preset_routes(FakeVendorService& vendor, PresetState& state) {
  PresetState* s = &state;
  // The handlers outlive this helper, so they copy the state pointer and the function pointer.
  // `vendor` is captured by reference because it is used only during registration.
  auto route = [&vendor, s](const char* method, const char* path, VendorReply (*body)(PresetState&, const VendorCall&)) {
    vendor.on(method, path, [s, body](const VendorCall& call) { return body(*s, call); });
  };
  route("GET", "/api/presets", PresetRoutes::presets);
  route("POST", "/api/presets", PresetRoutes::presets);
  // One wildcard path carries several operations; preset_by_path tells them apart by method and
  // path parts, and answers 404 for combinations it does not know.
  for (const char* method : {"PUT", "POST", "DELETE"}) route(method, "/api/presets/*", PresetRoutes::preset_by_path);
  route("GET", "/api/anchors", PresetRoutes::anchors);
  route("POST", "/api/anchors", PresetRoutes::anchors);
  route("PUT", "/api/anchors/*", PresetRoutes::anchor_by_path);
  route("DELETE", "/api/anchors/*", PresetRoutes::anchor_by_path);
  route("POST", "/api/media/oss/avatar/url", PresetRoutes::avatar_from_url);
  route("POST", "/api/media/oss/avatar/file", PresetRoutes::avatar_file);
  route("GET", "/api/live-client/giftList", PresetRoutes::gifts);
}

}  // namespace zelto::testing
