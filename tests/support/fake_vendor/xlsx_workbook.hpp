#pragma once
// The spreadsheets the vendor hands out as downloads (session reports, the
// lucky fans' records): an .xlsx workbook of plain cells.
//
//   const std::string file = zelto::testing::xlsx_workbook({{"Sheet", json::array({json::array({"Name", 3})})}});

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace zelto::testing {

/// A workbook of one sheet per entry ({name, rows of cells}); a cell that is
/// a number is written as a number, a null cell is left empty, anything else
/// is written as its text.
std::string xlsx_workbook(const std::vector<std::pair<std::string, nlohmann::json>>& sheets);

}  // namespace zelto::testing
