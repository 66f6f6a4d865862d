// Turns the built user-interface folder into a C++ source file holding the
// embedded asset table: one Brotli body per file, the paths sorted for the
// exact-match lookup, and per HTML page the SHA-256 hashes of its inline
// scripts for the content-security policy.
//
//   asset_pack <folder> <output.cpp>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
  std::string path;  // "/assets/index-1a2b3c4d.js"
  std::string body;
  std::string compressed;
  std::vector<std::string> hashes;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool compress(const std::string& in, std::string& out) {
  out.resize(BrotliEncoderMaxCompressedSize(in.size()));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

std::string sha256_source(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "sha256-" + std::string(reinterpret_cast<const char*>(encoded));
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The text of every <script> element without a "src" attribute. Browsers
// hash exactly the bytes between the opening tag and "</script".
std::vector<std::string> inline_script_hashes(const std::string& html) {
  std::vector<std::string> hashes;
  const std::string folded = lower(html);
  std::size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    const char after = at + 7 < folded.size() ? folded[at + 7] : '\0';
    if (!(std::isspace(static_cast<unsigned char>(after)) || after == '>' || after == '/')) {
      at += 7;
      continue;
    }
    const auto tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string tag = folded.substr(at, tag_end - at);
    const auto close = folded.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    bool has_src = false;
    for (std::size_t p = tag.find("src"); p != std::string::npos; p = tag.find("src", p + 3)) {
      const bool starts = std::isspace(static_cast<unsigned char>(tag[p - 1]));
      std::size_t q = p + 3;
      while (q < tag.size() && std::isspace(static_cast<unsigned char>(tag[q]))) ++q;
      if (starts && (q == tag.size() || tag[q] == '=')) has_src = true;
    }
    if (!has_src) {
      const std::string text = html.substr(tag_end + 1, close - tag_end - 1);
      if (!text.empty()) hashes.push_back(sha256_source(text));
    }
    at = close + 8;
  }
  return hashes;
}

// A C++ string literal; every byte that is not plain printable ASCII becomes
// a three-digit octal escape, so no escape can run into the next byte.
void write_literal(std::ostream& out, const std::string& bytes) {
  out << '"';
  std::size_t column = 0;
  for (unsigned char c : bytes) {
    if (column >= 120) {
      out << "\"\n\"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out << static_cast<char>(c);
      ++column;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out << escape;
      column += 4;
    }
  }
  out << '"';
}

std::string quoted(const std::string& text) {
  std::ostringstream out;
  write_literal(out, text);
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: asset_pack <folder> <output.cpp> [function name]\n");
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path output = argv[2];
  // A second table (the test pages) is the same code under another name.
  const std::string function = argc == 4 ? argv[3] : "ui_asset_table";
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::fprintf(stderr, "asset_pack: %s is not a folder\n", root.c_str());
    return 1;
  }

  std::vector<File> files;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    File file;
    file.path = "/" + fs::relative(it->path(), root).generic_string();
    file.body = read_all(it->path());
    if (!compress(file.body, file.compressed)) {
      std::fprintf(stderr, "asset_pack: cannot compress %s\n", it->path().c_str());
      return 1;
    }
    if (file.path.size() >= 5 && lower(file.path.substr(file.path.size() - 5)) == ".html")
      file.hashes = inline_script_hashes(file.body);
    files.push_back(std::move(file));
  }
  if (ec) {
    std::fprintf(stderr, "asset_pack: cannot read %s: %s\n", root.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });

  std::ostringstream out;
  out << "// Generated by asset_pack from the user interface's built folder; do not edit.\n"
         "#include \"app/ui_assets.hpp\"\n\n"
         "namespace zelto::app {\n\nnamespace {\n\n"
         "using shell::EmbeddedAsset;\n"
         "using shell::EmbeddedPageHashes;\n\n";
  // One literal for all bodies; each file is a slice of it.
  out << "constexpr char kBodies[] =\n";
  std::string all;
  for (const auto& f : files) all += f.compressed;
  write_literal(out, all);
  out << ";\n\n";
  out << "constexpr EmbeddedAsset kAssets[] = {\n";
  std::size_t offset = 0;
  for (const auto& f : files) {
    out << "    {" << quoted(f.path) << ", {kBodies + " << offset << ", " << f.compressed.size() << "}, "
        << f.body.size() << "},\n";
    offset += f.compressed.size();
  }
  if (files.empty()) out << "    {},\n";
  out << "};\n\n";

  std::size_t pages = 0;
  for (const auto& f : files) {
    if (f.hashes.empty()) continue;
    out << "constexpr std::string_view kHashes" << pages++ << "[] = {";
    for (const auto& h : f.hashes) out << quoted(h) << ", ";
    out << "};\n";
  }
  out << "constexpr EmbeddedPageHashes kPages[] = {\n";
  pages = 0;
  for (const auto& f : files)
    if (!f.hashes.empty()) out << "    {" << quoted(f.path) << ", kHashes" << pages++ << "},\n";
  if (pages == 0) out << "    {},\n";
  out << "};\n\n}  // namespace\n\n";
  out << "shell::EmbeddedAssetTable " << function << "() {\n"
         "  return {std::span<const EmbeddedAsset>(kAssets, "
      << files.size()
      << "), {},\n"
         "          std::span<const EmbeddedPageHashes>(kPages, "
      << pages << ")};\n}\n\n}  // namespace zelto::app\n";

  std::ofstream file(output, std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file) {
    std::fprintf(stderr, "asset_pack: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
