/*
 * Builds an XLSX file in memory from named sheets of JSON rows and returns its bytes. One pass
 * over the sheets writes each worksheet's XML while it also collects the shared strings and grows
 * the content types, workbook and relationship parts, which are closed only after the last sheet.
 * The finished parts are then packed into an uncompressed zip. The parts refer to each other by
 * path, relationship id and string index, so a change to one of these has to be made on both
 * sides.
 */
#include "fake_vendor/xlsx_workbook.hpp"

#include <zlib.h>

#include <cstdint>
#include <map>

namespace zelto::testing {

using nlohmann::json;

namespace {

// An OOXML package is a zip; its entries are stored, not compressed.

void put16(std::string& out, unsigned v) {
  // Low byte first, as zip fields are little-endian: 0x0800 is written as 00 08.
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// Writes a local header, name and data per file, and gathers the central directory on the side to
// append at the end. Sizes and offsets are 32 bits and the file count 16 bits, with no ZIP64
// records, so the input must stay within those limits.
std::string zip_stored(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out, directory;
  for (const auto& [name, data] : files) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    // Taken before the local header is written, since the directory must point at that header.
    // After a first entry with a 1-byte name and 10 bytes of data, the next offset is 30 + 1 + 10
    // = 41.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const auto size = static_cast<std::uint32_t>(data.size());
    // The run of fields that local header and directory entry share; one lambda keeps the two in
    // agreement. The fixed date and time make equal input give equal bytes.
    auto common = [&](std::string& to) {
      put16(to, 20);      // version needed
      put16(to, 0x0800);  // names in UTF-8
      put16(to, 0);       // stored
      put16(to, 0);       // 00:00
      put16(to, 0x21);    // 1980-01-01
      put32(to, crc);
      // Written twice, as compressed and uncompressed size, which are equal for stored data.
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
  // The end record needs the directory's start, so this is read before the directory is appended.
  const auto at = static_cast<std::uint32_t>(out.size());
  out += directory;
  // The end record closes the archive: two zero disk numbers, the entry count for this disk and in
  // total, the directory's size and start, and an empty comment.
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

// Serves both element text and attribute values, hence the escaped double quote.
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

// Takes a zero-based index. Column letters have no zero digit, so one is subtracted at each step:
// 0 gives A and 25 gives Z, while 26 becomes 27, yields A, leaves 1, yields A again and ends as
// AA.
std::string column_name(std::size_t index) {
  std::string name;
  for (++index; index > 0; index = (index - 1) / 26) name.insert(name.begin(), static_cast<char>('A' + (index - 1) % 26));
  return name;
}

// Booleans, arrays and objects become their JSON text, so true shows as the word "true".
std::string cell_text(const json& cell) {
  if (cell.is_string()) return cell.get<std::string>();
  if (cell.is_null()) return "";
  return cell.dump();
}

constexpr const char* kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

}  // namespace

// Each sheet's JSON is an array of rows, each row an array of cells; a null in place of the rows
// gives an empty sheet.
std::string xlsx_workbook(const std::vector<std::pair<std::string, json>>& sheets) {
  // Position in this list is the index cells refer to; string_at maps a text back to it, so a
  // repeated text is stored once.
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
        // A null cell is left out, but the column still advances, so the cells after it keep their
        // place.
        if (cell.is_null()) continue;
        const std::string ref = column_name(c) + std::to_string(r + 1);
        // Numbers are written as values, so 5 stays numeric while the string "5" goes to the
        // shared strings as text.
        if (cell.is_number()) {
          xml += "<c r=\"" + ref + "\"><v>" + cell.dump() + "</v></c>";
          continue;
        }
        const std::string value = cell_text(cell);
        // emplace inserts only a new text, with the index it is about to take in the list, so the
        // push must follow at once. The cells "a", "b", "a" get 0, 1, 0.
        auto [it, fresh] = string_at.emplace(value, strings.size());
        if (fresh) strings.push_back(value);
        xml += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(it->second) + "</v></c>";
      }
      xml += "</row>";
    }
    xml += "</sheetData></worksheet>";
    sheet_files.emplace_back("xl/worksheets/sheet" + n + ".xml", std::move(xml));
    // Without its own override a worksheet would fall under the generic XML default and not be
    // recognised as one.
    types += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    // The r:id here must match the Id of the relationship added next; both come from the sheet's
    // number.
    workbook += "<sheet name=\"" + xml_text(sheets[i].first) + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"" + kRelNs + "/worksheet\" Target=\"worksheets/sheet" + n + ".xml\"/>";
  }
  // Continues after the sheets' ids so that none collide: with two sheets the styles get rId3 and
  // the strings rId4.
  const std::string styles_id = "rId" + std::to_string(sheets.size() + 1);
  const std::string strings_id = "rId" + std::to_string(sheets.size() + 2);
  rels += "<Relationship Id=\"" + styles_id + "\" Type=\"" + kRelNs + "/styles\" Target=\"styles.xml\"/>";
  rels += "<Relationship Id=\"" + strings_id + "\" Type=\"" + kRelNs + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
  rels += "</Relationships>";
  workbook += "</sheets></workbook>";
  types += "</Types>";
  std::string shared = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><sst xmlns=\"") + kMainNs +
                       "\" count=\"" + std::to_string(strings.size()) + "\" uniqueCount=\"" + std::to_string(strings.size()) + "\">";
  // The preserve attribute keeps leading and trailing spaces, which a reader may otherwise trim.
  for (const auto& s : strings) shared += "<si><t xml:space=\"preserve\">" + xml_text(s) + "</t></si>";
  shared += "</sst>";
  // A minimal style sheet: cells are written without a style index, so they use the single cellXfs
  // entry.
  const std::string styles =
      std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><styleSheet xmlns=\"") + kMainNs +
      "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
      "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
      "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs></styleSheet>";
  files.emplace_back("[Content_Types].xml", types);
  // The package's entry point: a reader follows this relationship to find the workbook part.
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

}  // namespace zelto::testing
