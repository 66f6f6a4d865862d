#include "app_context/dev_vendor.hpp"

#include "core/http/http_client.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>

namespace zelto::app {

bool is_loopback_authority(std::string_view authority) {
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view host = authority.substr(0, colon);
  const std::string_view port = authority.substr(colon + 1);
  if (host != "127.0.0.1" && host != "localhost") return false;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  return error == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

std::string read_pem_certificate(const std::string& path) {
  std::ifstream in(path);
  std::stringstream pem;
  pem << in.rdbuf();
  if (!in || pem.str().find("-----BEGIN CERTIFICATE-----") == std::string::npos) return {};
  return pem.str();
}

std::string dev_vendor_ca_pem(const collector::EnvLookup& env) {
  const auto base = env("ZELTO_DEV_API_BASE_URL");
  const std::string_view scheme = "https://";
  if (!base || base->rfind(scheme, 0) != 0) return {};
  // The whole authority, so that "https://127.0.0.1:1@elsewhere" does not count.
  const std::string_view rest = std::string_view(*base).substr(scheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.rfind("127.0.0.1:", 0) != 0 || !is_loopback_authority(authority)) return {};
  const auto file = env("ZELTO_DEV_CA_FILE");
  return file && !file->empty() ? read_pem_certificate(*file) : std::string();
}

std::shared_ptr<const http::Client> dev_vendor_client(const collector::EnvLookup& env) {
  std::string pem = dev_vendor_ca_pem(env);
  if (pem.empty()) return nullptr;
  auto client = http::Client::build({.extra_ca_pem = std::move(pem)});
  return client.ok() ? std::make_shared<const http::Client>(std::move(*client)) : nullptr;
}

}  // namespace zelto::app
