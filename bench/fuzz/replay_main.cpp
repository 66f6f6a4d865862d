// The driver a fuzz target links when it is built without libFuzzer: it runs
// every seed of the given folders (or files) through LLVMFuzzerTestOneInput,
// then a fixed number of mutants of them. The mutants come from a fixed
// pseudo-random sequence, so a run is the same on every machine and under any
// load, and a failure found by CI is found again by running the same command.
//
// Usage: <target> [-mutations=N] [-seed=S] [-crash_dir=DIR] PATH...
//
// An input that crashes the target (a signal, an escaped exception, a trap)
// is written to DIR/crash-seed-<n> or DIR/crash-mutant-<n> before the process
// dies, and its origin is printed, so it can be replayed alone:
// <target> DIR/crash-mutant-<n>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the signal handler writes out; set before each input runs.
const Bytes* g_current = nullptr;
char g_crash_path[4096] = "crash-input";
char g_origin[512] = "";

void write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void say(const char* text) { write_all(STDERR_FILENO, text, std::strlen(text)); }

// Only async-signal-safe calls: open, write, close, then the default action.
extern "C" void on_crash(int sig) {
  say("replay: the target crashed on ");
  say(g_origin);
  say("\n");
  if (g_current != nullptr) {
    const int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      write_all(fd, g_current->data(), g_current->size());
      ::close(fd);
      say("replay: input written to ");
      say(g_crash_path);
      say("\n");
    }
  }
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void install_crash_handlers() {
  // A stack overflow is one of the faults looked for, so the handler needs a
  // stack of its own.
  static std::vector<char> alt(1 << 16);
  stack_t ss{};
  ss.ss_sp = alt.data();
  ss.ss_size = alt.size();
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_handler = on_crash;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigaction(sig, &sa, nullptr);
}

struct Seed {
  std::string name;
  Bytes data;
};

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Folders are read in name order so the mutants do not depend on the order
// in which the file system lists them.
std::vector<Seed> read_seeds(const std::vector<std::string>& paths) {
  std::vector<Seed> seeds;
  for (const auto& p : paths) {
    if (std::filesystem::is_directory(p)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(p)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& f : files) seeds.push_back({f.string(), read_file(f)});
    } else if (std::filesystem::is_regular_file(p)) {
      seeds.push_back({p, read_file(p)});
    } else {
      std::fprintf(stderr, "replay: no such file or folder: %s\n", p.c_str());
      std::exit(2);
    }
  }
  return seeds;
}

// Bytes that change how a text or a wire record is read: the JSON
// punctuation, quotes and escapes, and the bounds of bytes and varints.
constexpr std::uint8_t kInteresting[] = {0x00, 0x01, 0x7f, 0x80, 0xff, '"', '\\', '[', ']', '{', '}', ',', ':', '0', '-', 'e'};

class Mutator {
 public:
  explicit Mutator(std::uint64_t seed) : rng_(seed) {}

  // The engine's output is fixed by the standard, a distribution's is not;
  // the modulo's bias does not matter here.
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

  // One to four edits of a seed; `other` is a second seed for splices.
  Bytes mutate(const Bytes& base, const Bytes& other) {
    Bytes out = base;
    const std::size_t edits = 1 + below(4);
    for (std::size_t i = 0; i < edits; ++i) edit(out, other);
    return out;
  }

 private:
  void edit(Bytes& b, const Bytes& other) {
    switch (below(8)) {
      case 0:  // flip one bit
        if (!b.empty()) b[below(b.size())] ^= std::uint8_t(1u << below(8));
        break;
      case 1:  // set one byte to a value that matters to a reader
        if (!b.empty()) b[below(b.size())] = kInteresting[below(std::size(kInteresting))];
        break;
      case 2:  // cut the end off
        b.resize(below(b.size() + 1));
        break;
      case 3: {  // drop a run of bytes
        if (b.empty()) break;
        const std::size_t at = below(b.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(b.size() - at, 64));
        b.erase(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
        break;
      }
      case 4: {  // repeat a run of bytes in place
        if (b.empty()) break;
        const std::size_t at = below(b.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(b.size() - at, 64));
        const Bytes run(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at + n));
        b.insert(b.begin() + std::ptrdiff_t(at), run.begin(), run.end());
        break;
      }
      case 5: {  // this seed's head, the other's tail
        const std::size_t head = below(b.size() + 1);
        const std::size_t tail = below(other.size() + 1);
        b.resize(head);
        b.insert(b.end(), other.begin() + std::ptrdiff_t(tail), other.end());
        break;
      }
      case 6: {  // a piece of the other seed written over this one
        if (b.empty() || other.empty()) break;
        const std::size_t from = below(other.size());
        const std::size_t to = below(b.size());
        const std::size_t n = 1 + below(std::min({other.size() - from, b.size() - to, std::size_t{64}}));
        std::copy_n(other.begin() + std::ptrdiff_t(from), n, b.begin() + std::ptrdiff_t(to));
        break;
      }
      default: {  // insert one byte that matters to a reader
        const std::size_t at = below(b.size() + 1);
        b.insert(b.begin() + std::ptrdiff_t(at), kInteresting[below(std::size(kInteresting))]);
        break;
      }
    }
  }

  std::mt19937_64 rng_;
};

void run(const Bytes& input) {
  g_current = &input;
  LLVMFuzzerTestOneInput(input.data(), input.size());
  g_current = nullptr;
}

bool flag(std::string_view arg, std::string_view name, std::string& value) {
  if (arg.size() <= name.size() + 1 || arg.substr(0, name.size()) != name || arg[name.size()] != '=') return false;
  value = std::string(arg.substr(name.size() + 1));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mutations = 0;
  std::uint64_t seed = 1;
  std::string crash_dir = ".";
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string value;
    if (flag(arg, "-mutations", value)) {
      mutations = std::strtoull(value.c_str(), nullptr, 10);
    } else if (flag(arg, "-seed", value)) {
      seed = std::strtoull(value.c_str(), nullptr, 10);
    } else if (flag(arg, "-crash_dir", value)) {
      crash_dir = value;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "replay: unknown option %s\nusage: %s [-mutations=N] [-seed=S] [-crash_dir=DIR] PATH...\n",
                   argv[i], argv[0]);
      return 2;
    } else {
      paths.emplace_back(arg);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: %s [-mutations=N] [-seed=S] [-crash_dir=DIR] PATH...\n", argv[0]);
    return 2;
  }
  const std::vector<Seed> seeds = read_seeds(paths);
  if (seeds.empty()) {
    // An empty corpus would pass without testing anything.
    std::fprintf(stderr, "replay: no seeds in the given folders\n");
    return 2;
  }
  std::error_code ignored;
  std::filesystem::create_directories(crash_dir, ignored);
  install_crash_handlers();

  std::size_t seed_bytes = 0;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::snprintf(g_crash_path, sizeof g_crash_path, "%s/crash-seed-%zu", crash_dir.c_str(), i);
    std::snprintf(g_origin, sizeof g_origin, "seed %s", seeds[i].name.c_str());
    run(seeds[i].data);
    seed_bytes += seeds[i].data.size();
  }

  Mutator mutator(seed);
  for (std::uint64_t m = 0; m < mutations; ++m) {
    const std::size_t a = mutator.below(seeds.size());
    const std::size_t b = mutator.below(seeds.size());
    const Bytes input = mutator.mutate(seeds[a].data, seeds[b].data);
    std::snprintf(g_crash_path, sizeof g_crash_path, "%s/crash-mutant-%llu", crash_dir.c_str(),
                  static_cast<unsigned long long>(m));
    std::snprintf(g_origin, sizeof g_origin, "mutant %llu of seed %s (-seed=%llu)", static_cast<unsigned long long>(m),
                  seeds[a].name.c_str(), static_cast<unsigned long long>(seed));
    run(input);
  }
  std::printf("replay: %zu seeds (%zu bytes) and %llu mutants, no crash\n", seeds.size(), seed_bytes,
              static_cast<unsigned long long>(mutations));
  return 0;
}
