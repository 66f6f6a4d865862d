#include "fake_vendor/report_routes.hpp"

#include "fake_vendor/preset_routes.hpp"
#include "fake_vendor/route_target.hpp"
#include "fake_vendor/session_routes.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>

namespace zelto::testing {

using nlohmann::json;

namespace {

// ---- the workbook: an OOXML package in a zip of stored entries

void put16(std::string& out, unsigned v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

std::string zip_stored(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out, directory;
  for (const auto& [name, data] : files) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto size = static_cast<std::uint32_t>(data.size());
    auto common = [&](std::string& to) {
      put16(to, 20);      // version needed
      put16(to, 0x0800);  // names in UTF-8
      put16(to, 0);       // stored
      put16(to, 0);       // 00:00
      put16(to, 0x21);    // 1980-01-01
      put32(to, crc);
      put32(to, size);
      put32(to, size);
      put16(to, static_cast<unsigned>(name.size()));
      put16(to, 0);  // no extra field
    };
    put32(out, 0x04034b50);
    common(out);
    out += name;
    out += data;
    put32(directory, 0x02014b50);
    put16(directory, 20);  // made by
    common(directory);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    put32(directory, offset);
    directory += name;
  }
  const auto at = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<unsigned>(files.size()));
  put16(out, static_cast<unsigned>(files.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, at);
  put16(out, 0);
  return out;
}

std::string xml_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters other than tab and line breaks are not allowed in XML.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') out.push_back(c);
    }
  }
  return out;
}

std::string column_name(std::size_t index) {
  std::string name;
  for (++index; index > 0; index = (index - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (index - 1) % 26));
  return name;
}

std::string cell_text(const json& cell) {
  if (cell.is_string()) return cell.get<std::string>();
  if (cell.is_null()) return "";
  return cell.dump();
}

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// ---- the records

long long number(const json& v) {
  if (v.is_number()) return v.get<long long>();
  if (v.is_string()) return std::atoll(v.get<std::string>().c_str());
  return 0;
}

std::string text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return {};
}


// A gift record as the reports and the assignment lists show it.
json gift_view(const json& g) {
  const json message = member(g, "msgId").is_null() ? member(g, "id") : member(g, "msgId");
  const json stamp = member(g, "messageTimeStamp").is_null() ? member(g, "createdAt") : member(g, "messageTimeStamp");
  const long long quantity = std::max(1LL, number(member(g, "quantity")));
  return {{"messageId", message},
          {"recordId", member(g, "id")},
          {"groupId", member(g, "groupId")},
          {"userId", member(g, "userId")},
          {"timestamp", number(stamp)},
          {"userName", member(g, "userName")},
          {"userProfileName", member(g, "userName")},
          {"senderTiktokId", member(g, "senderTiktokId")},
          {"giftId", member(g, "giftId")},
          {"giftName", member(g, "giftName")},
          {"giftIcon", member(g, "giftIcon")},
          {"quantity", quantity},
          {"isCombo", member(g, "isCombo").is_boolean() && g["isCombo"].get<bool>()},
          {"comboTotal", member(g, "repeatCount").is_number() ? g["repeatCount"] : json(quantity)},
          {"diamondCost", number(member(g, "diamondCost"))},
          {"totalCost", number(member(g, "totalCost"))},
          {"bindType", member(g, "bindType").is_null() ? json("NONE") : g["bindType"]},
          {"assignedAnchorId", member(g, "assignedAnchorId")},
          {"assignedAnchorName", member(g, "assignedAnchorName")}};
}

// What the reports read: the sessions, each with its rounds and their gift records.
struct Played {
  json sessions = json::array();
  std::map<std::string, json> rounds;  // session id → rounds
  std::map<std::string, std::vector<json>> gifts;  // session id → gift records
  std::map<std::string, long long> round_number;   // round id → number
};

Played played(const SessionState& state) {
  Played out;
  out.sessions = state.sessions();
  std::map<std::string, std::string> session_of_round;
  for (const auto& s : out.sessions) {
    const std::string id = s["id"];
    out.rounds[id] = state.rounds(id);
    for (const auto& r : out.rounds[id]) {
      session_of_round[r["id"].get<std::string>()] = id;
      out.round_number[r["id"].get<std::string>()] = number(r["roundNumber"]);
    }
  }
  // A record that names no round is the session's all the same, outside any
  // of its rounds: the session it says, else the one that was open when it
  // arrived (the service stamps both from one clock).
  auto session_at = [&](long long stamp) -> std::string {
    for (const auto& s : out.sessions) {
      if (member(s, "startedAt").is_null() || stamp < number(s["startedAt"])) continue;
      if (!member(s, "endedAt").is_null() && stamp > number(s["endedAt"])) continue;
      return s["id"];
    }
    return {};
  };
  for (json g : state.gift_records()) {
    const std::string round = text(member(g, "roundId"));
    std::string session;
    if (auto it = session_of_round.find(round); it != session_of_round.end()) session = it->second;
    if (session.empty() && round.empty()) {
      session = text(member(g, "sessionId"));
      if (session.empty()) session = session_at(number(member(g, "createdAt")));
      g["roundId"] = nullptr;
    }
    if (out.rounds.count(session)) out.gifts[session].push_back(g);
  }
  return out;
}

std::string preset_name(const PresetState* presets, const json& session) {
  if (!presets || !member(session, "presetId").is_string()) return {};
  const json preset = presets->preset(session["presetId"].get<std::string>());
  return preset.is_object() ? preset.value("name", "") : "";
}

json report_of(const Played& p, const json& s, const PresetState* presets) {
  const std::string id = s["id"];
  long long diamonds = 0, count = 0;
  if (auto it = p.gifts.find(id); it != p.gifts.end())
    for (const auto& g : it->second) {
      diamonds += number(member(g, "totalCost"));
      count += std::max(1LL, number(member(g, "quantity")));
    }
  const std::string name = preset_name(presets, s);
  return {{"sessionId", id},
          {"roomId", member(s, "roomId")},
          {"roomTiktokId", member(s, "tiktokId")},
          {"roomTitle", nullptr},
          {"gameMode", member(s, "gameMode")},
          {"presetName", name.empty() ? json(nullptr) : json(name)},
          {"startedAt", member(s, "startedAt")},
          {"createdAt", member(s, "createdAt")},
          {"endedAt", member(s, "endedAt")},
          {"status", member(s, "status")},
          {"totalGifts", count},
          {"totalDiamonds", diamonds}};
}

VendorReply export_of(const Played& p, const json& s, const PresetState* presets, const std::string& timezone) {
  const json report = report_of(p, s, presets);
  const std::string id = s["id"];
  json summary = json::array({json::array({"Session", id}),
                              json::array({"Mode", report["gameMode"]}),
                              json::array({"Preset", report["presetName"]}),
                              json::array({"Room", report["roomTiktokId"]}),
                              json::array({"Status", report["status"]}),
                              json::array({"Started (Unix ms)", report["startedAt"]}),
                              json::array({"Ended (Unix ms)", report["endedAt"]}),
                              json::array({"Time zone", timezone}),
                              json::array({"Gifts", report["totalGifts"]}),
                              json::array({"Diamonds", report["totalDiamonds"]})});
  json rounds = json::array({json::array({"Round", "Status", "Started (Unix ms)", "Ended (Unix ms)", "Gifts", "Diamonds"})});
  const auto gifts = p.gifts.count(id) ? p.gifts.at(id) : std::vector<json>{};
  for (const auto& r : p.rounds.at(id)) {
    long long count = 0, diamonds = 0;
    for (const auto& g : gifts)
      if (member(g, "roundId") == r["id"]) {
        ++count;
        diamonds += number(member(g, "totalCost"));
      }
    rounds.push_back({r["roundNumber"], r["status"], r["startTime"], r["endTime"], count, diamonds});
  }
  json list = json::array({json::array({"Round", "Time (Unix ms)", "Giver", "Gift", "Quantity", "Diamonds", "Anchor"})});
  for (const auto& g : gifts) {
    const json v = gift_view(g);
    const auto round = p.round_number.find(text(member(g, "roundId")));
    list.push_back({round == p.round_number.end() ? json(nullptr) : json(round->second), v["timestamp"],
                    text(v["userName"]).empty() ? v["userId"] : v["userName"], v["giftName"], v["quantity"],
                    v["totalCost"], v["assignedAnchorName"]});
  }
  return VendorReply::file("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                           xlsx_workbook({{"Summary", summary}, {"Rounds", rounds}, {"Gifts", list}}));
}

json page_of(std::vector<json> records, const RouteTarget& t) {
  std::stable_sort(records.begin(), records.end(),
                   [](const json& a, const json& b) { return number(a["timestamp"]) > number(b["timestamp"]); });
  const long long size = std::clamp(t.param("size").empty() ? 20LL : number(json(t.param("size"))), 1LL, 200LL);
  const long long page = std::max(0LL, number(json(t.param("page"))));
  long long diamonds = 0;
  for (const auto& r : records) diamonds += number(r["totalCost"]);
  json content = json::array();
  for (long long i = page * size; i < static_cast<long long>(records.size()) && i < (page + 1) * size; ++i)
    content.push_back(records[static_cast<std::size_t>(i)]);
  const auto total = static_cast<long long>(records.size());
  return {{"content", content},
          {"totalElements", total},
          {"totalDiamonds", diamonds},
          {"totalPages", (total + size - 1) / size},
          {"page", page},
          {"size", size}};
}

}  // namespace

std::string xlsx_workbook(const std::vector<std::pair<std::string, json>>& sheets) {
  std::vector<std::string> strings;
  std::map<std::string, std::size_t> string_at;
  std::vector<std::pair<std::string, std::string>> files;
  std::string types = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>") +
                      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
                      "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
                      "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>";
  std::string workbook = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><workbook xmlns=\"") + kMainNs +
                         "\" xmlns:r=\"" + kRelNs + "\"><sheets>";
  std::string rels = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Relationships xmlns=\"") +
                     kPackageRelNs + "\">";
  std::vector<std::pair<std::string, std::string>> sheet_files;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    std::string xml = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><worksheet xmlns=\"") + kMainNs +
                      "\"><sheetData>";
    const json& rows = sheets[i].second;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      xml += "<row r=\"" + std::to_string(r + 1) + "\">";
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        const json& cell = rows[r][c];
        if (cell.is_null()) continue;
        const std::string ref = column_name(c) + std::to_string(r + 1);
        if (cell.is_number()) {
          xml += "<c r=\"" + ref + "\"><v>" + cell.dump() + "</v></c>";
          continue;
        }
        const std::string value = cell_text(cell);
        auto [it, fresh] = string_at.emplace(value, strings.size());
        if (fresh) strings.push_back(value);
        xml += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(it->second) + "</v></c>";
      }
      xml += "</row>";
    }
    xml += "</sheetData></worksheet>";
    sheet_files.emplace_back("xl/worksheets/sheet" + n + ".xml", std::move(xml));
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    workbook += "<sheet name=\"" + xml_text(sheets[i].first) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelNs + "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
  }
  const std::string styles_id = "rId" + std::to_string(sheets.size() + 1);
  const std::string strings_id = "rId" + std::to_string(sheets.size() + 2);
  rels += "<Relationship Id=\"" + styles_id + "\" Type=\"" + kRelNs + "/styles\" Target=\"styles.xml\"/>";
  rels += "<Relationship Id=\"" + strings_id + "\" Type=\"" + kRelNs + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  rels += "</Relationships>";
  workbook += "</sheets></workbook>";
  types += "</Types>";
  std::string shared = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><sst xmlns=\"") + kMainNs +
                       "\" count=\"" + std::to_string(strings.size()) + "\" uniqueCount=\"" + std::to_string(strings.size()) + "\">";
  for (const auto& s : strings) shared += "<si><t xml:space=\"preserve\">" + xml_text(s) + "</t></si>";
  shared += "</sst>";
  const std::string styles =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><styleSheet xmlns=\"") + kMainNs +
      "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
      "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
      "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs></styleSheet>";
  files.emplace_back("[Content_Types].xml", types);
  files.emplace_back("_rels/.rels", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><Relationships xmlns=\"") +
                                        kPackageRelNs + "\"><Relationship Id=\"rId1\" Type=\"" + kRelNs +
                                        "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  files.emplace_back("xl/workbook.xml", workbook);
  files.emplace_back("xl/_rels/workbook.xml.rels", rels);
  files.emplace_back("xl/styles.xml", styles);
  files.emplace_back("xl/sharedStrings.xml", shared);
  for (auto& f : sheet_files) files.push_back(std::move(f));
  return zip_stored(files);
}

void add_report_routes(FakeVendorService& vendor, SessionState& sessions, const PresetState* presets) {
  vendor.on("GET", "/api/reports/sessions/recent", [&sessions, presets](const VendorCall&) {
    const Played p = played(sessions);
    json out = json::array();
    for (auto it = p.sessions.rbegin(); it != p.sessions.rend(); ++it) out.push_back(report_of(p, *it, presets));
    return VendorReply::ok(out);
  });
  vendor.on("GET", "/api/reports/session/*", [&sessions, presets](const VendorCall& call) {
    const RouteTarget t = route_target(call);
    if (t.parts.size() != 4 || t.parts[3] != "export") return VendorReply::fail("no route: GET " + call.path, 404);
    const Played p = played(sessions);
    for (const auto& s : p.sessions)
      if (s["id"] == t.parts[2]) return export_of(p, s, presets, t.param("timezone"));
    return VendorReply::fail("report not found", 404);
  });

  vendor.on("GET", "/api/gifts/session/*", [&sessions](const VendorCall& call) {
    const RouteTarget t = route_target(call);
    if (t.parts.size() != 3) return VendorReply::fail("no route: GET " + call.path, 404);
    const Played p = played(sessions);
    if (!p.rounds.count(t.parts[2])) return VendorReply::fail("session not found", 404);
    json out = json::array();
    if (auto it = p.gifts.find(t.parts[2]); it != p.gifts.end())
      for (const auto& g : it->second) out.push_back(g);
    return VendorReply::ok(out);
  });

  // The gift records of a room's live session: the sessions the room played
  // on that live room id.
  auto live_records = [&sessions](const RouteTarget& t) {
    const Played p = played(sessions);
    std::vector<json> out;
    for (const auto& s : p.sessions) {
      if (text(member(s, "tiktokId")) != t.param("roomTiktokId") || text(member(s, "tiktokRoomId")) != t.param("tiktokRoomId"))
        continue;
      if (auto it = p.gifts.find(s["id"]); it != p.gifts.end())
        for (const auto& g : it->second) out.push_back(gift_view(g));
    }
    return out;
  };
  vendor.on("GET", "/api/gifts/live-assignment/*", [&sessions, live_records](const VendorCall& call) {
    const RouteTarget t = route_target(call);
    const std::string what = t.parts.size() == 3 ? t.parts[2] : "";
    if (t.param("roomTiktokId").empty()) return VendorReply::fail("roomTiktokId is required", 400);
    if (what == "rooms") {
      // One entry per live room id, from its first start to its last end
      // (no end while a session on it is open).
      std::map<std::string, json> lives;
      std::vector<std::string> order;
      for (const auto& s : sessions.sessions()) {
        const std::string live = text(member(s, "tiktokRoomId"));
        if (live.empty() || text(member(s, "tiktokId")) != t.param("roomTiktokId") || member(s, "startedAt").is_null()) continue;
        auto [it, fresh] = lives.emplace(live, json{{"roomId", live}, {"startTime", s["startedAt"]}, {"endTime", s["endedAt"]}});
        if (fresh) {
          order.push_back(live);
          continue;
        }
        json& entry = it->second;
        entry["startTime"] = std::min(number(entry["startTime"]), number(s["startedAt"]));
        entry["endTime"] = entry["endTime"].is_null() || s["endedAt"].is_null()
                               ? json(nullptr)
                               : json(std::max(number(entry["endTime"]), number(s["endedAt"])));
      }
      // Only the lives of the last `days` days (by the vendor's clock): one
      // still open, or one that ended within them.
      const std::string days = t.param("days");
      const long long since = days.empty() ? LLONG_MIN : sessions.now() - std::max(0LL, number(json(days))) * 86'400'000LL;
      json out = json::array();
      for (auto it = order.rbegin(); it != order.rend(); ++it) {
        json entry = lives[*it];
        if (!entry["endTime"].is_null() && number(entry["endTime"]) < since) continue;
        if (entry["endTime"].is_null()) entry.erase("endTime");
        out.push_back(entry);
      }
      return VendorReply::ok(out);
    }
    if (what != "assigned" && what != "unassigned") return VendorReply::fail("no route: GET " + call.path, 404);
    if (t.param("tiktokRoomId").empty()) return VendorReply::fail("tiktokRoomId is required", 400);
    const bool assigned = what == "assigned";
    std::vector<json> all;
    for (auto& r : live_records(t))
      if (r["assignedAnchorId"].is_null() != assigned) all.push_back(std::move(r));
    if (assigned) return VendorReply::ok(page_of(all, t));
    const long long least = number(json(t.param("minDiamonds")));
    std::vector<json> kept;
    for (const auto& r : all)
      if (number(r["totalCost"]) >= least) kept.push_back(r);
    json page = page_of(kept, t);
    long long diamonds = 0;
    for (const auto& r : all) diamonds += number(r["totalCost"]);
    page["unfilteredTotalElements"] = all.size();
    page["unfilteredTotalDiamonds"] = diamonds;
    return VendorReply::ok(page);
  });
  vendor.on("POST", "/api/gifts/live-assignment/assign", [&sessions, presets, live_records](const VendorCall& call) {
    const json body = call.json();
    const std::string message = text(member(body, "messageId")), anchor = text(member(body, "assignedAnchorId"));
    if (message.empty() || anchor.empty()) return VendorReply::fail("messageId and assignedAnchorId are required", 400);
    RouteTarget t;
    t.params = {{"roomTiktokId", text(member(body, "roomTiktokId"))}, {"tiktokRoomId", text(member(body, "tiktokRoomId"))}};
    const auto records = live_records(t);
    const bool known = std::any_of(records.begin(), records.end(), [&](const json& r) { return text(r["messageId"]) == message; });
    if (!known) return VendorReply::fail("gift record not found", 404);
    std::string name;
    if (presets)
      for (const auto& a : presets->anchors())
        if (text(member(a, "id")) == anchor) name = a.value("name", "");
    if (name.empty()) return VendorReply::fail("anchor not found", 404);
    const json updated = sessions.update_gift_record(
        message, {{"assignedAnchorId", anchor}, {"assignedAnchorName", name}, {"bindType", "MANUAL"}});
    if (updated.is_null()) return VendorReply::fail("gift record not found", 404);
    return VendorReply::ok({{"record", gift_view(updated)}});
  });
}

}  // namespace zelto::testing
