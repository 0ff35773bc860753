// download_and_extract_zip against `curl -o` followed by `unzip -q`, both fetching the same
// archive (2,000 deflated files of mixed sizes, about 200 MB) from one loopback server in the same
// run. Prints the median times, their ratio and the command's peak memory above its start.
//
// The archive is made once and kept in the build folder (bench/data) and served from there by
// Python's file server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_row.hpp"
#include "commands/commands.hpp"
#include "shell/facilities/http.hpp"
#include "support/fake_context.hpp"

namespace {

namespace fs = std::filesystem;
constexpr int kFiles = 2000;
constexpr std::size_t kUnpackedBytes = 280u * 1000u * 1000u;  // about 200 MB deflated
constexpr int kRounds = 5;

// Text-like content: words from a small vocabulary, so deflate has real work and real gains.
std::string document(std::mt19937_64& random, std::size_t size) {
  // The vocabulary's longest word has ten characters, so the reserve of size + 16 holds the last
  // word and its separator that may overrun `size` before the resize trims it.
  static const std::vector<std::string> words = {
      "record", "attachment", "invoice", "the",  "of",     "and",   "report", "2024",
      "total",  "section",    "amount",  "page", "signed", "draft", "final",  "notes",
      "client", "reference",  "item",    "due",  "review", "plan",  "a",      "to"};
  std::string text;
  text.reserve(size + 16);
  // The loop stops only once `size` is reached or passed, so the text usually ends partway through
  // a word. For example, size 5 with "invoice " gives 8 characters, which are then cut to "invoi".
  // About one separator in twelve is a newline.
  while (text.size() < size) {
    text += words[random() % words.size()];
    text += random() % 12 == 0 ? '\n' : ' ';
  }
  text.resize(size);
  return text;
}

// Content that deflate cannot shrink, as in photos and PDFs.
std::string already_compressed(std::mt19937_64& random, std::size_t size) {
  // The buffer has eight spare bytes because each step copies a whole 8-byte word. For example,
  // size 10 writes bytes 0..7 and 8..15 into an 18-byte buffer, and the resize then cuts it back
  // to 10.
  std::string bytes(size + 8, '\0');
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  bytes.resize(size);
  return bytes;
}

struct BenchFile {
  std::string name;
  std::string content;
};

// Many small files, some medium, a few large; three in five already compressed. The sizes are
// scaled so that the unpacked total is kUnpackedBytes.
std::vector<std::size_t> file_sizes(std::mt19937_64& random) {
  std::vector<double> raw;
  for (int i = 0; i < kFiles; ++i) {
    // The kind chooses a size band. 0–59 gives 1–20 kB, 60–91 gives 30–250 kB and 92–99 gives
    // 0.3–1.5 MB, and the position within the band takes one of 1000 steps.
    int kind = static_cast<int>(random() % 100);
    double low = kind < 60 ? 1e3 : kind < 92 ? 30e3 : 300e3;
    double high = kind < 60 ? 20e3 : kind < 92 ? 250e3 : 1.5e6;
    raw.push_back(low + (high - low) * static_cast<double>(random() % 1000) / 1000.0);
  }
  double sum = 0;
  for (double size : raw) sum += size;
  std::vector<std::size_t> sizes;
  // Each size is scaled by kUnpackedBytes / sum. The casts truncate, so the total falls short of
  // kUnpackedBytes by at most a byte per file.
  for (double size : raw) sizes.push_back(static_cast<std::size_t>(size * kUnpackedBytes / sum));
  return sizes;
}

BenchFile bench_file(std::mt19937_64& random, int index, std::size_t size) {
  // Indices 0–2 of every five are random bytes. For example, index 7 (7 % 5 = 2) becomes
  // "photos07/image0007.jpg", and index 8 becomes "folder08/file0008.txt".
  if (index % 5 < 3) {
    return {fmt::format("photos{:02}/image{:04}.jpg", index % 20, index),
            already_compressed(random, size)};
  }
  return {fmt::format("folder{:02}/file{:04}.txt", index % 40, index), document(random, size)};
}

void make_archive(const fs::path& path) {
  fmt::print("making {} ({} files, {} MB unpacked)...\n", path.string(), kFiles,
             kUnpackedBytes / 1000000);
  fs::create_directories(path.parent_path());
  // The archive is built under a temporary name and renamed only after zip_close succeeds. An
  // interrupted build therefore leaves nothing at `path`, and main's exists check does not take a
  // half-written archive as complete.
  fs::path partial = path.string() + ".partial";
  int error = 0;
  zip_t* archive = zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("cannot create " + partial.string());
  // A fixed seed makes every build of the archive produce the same names and contents.
  std::mt19937_64 random(20240601);
  auto sizes = file_sizes(random);
  for (int i = 0; i < kFiles; ++i) {
    BenchFile file = bench_file(random, i, sizes[static_cast<std::size_t>(i)]);
    // libzip reads its sources only in zip_close, after `file` has been destroyed, so each entry
    // gets its own heap copy. The final argument 1 hands that copy to libzip to free.
    void* copy = std::malloc(file.content.size());
    std::memcpy(copy, file.content.data(), file.content.size());
    zip_source_t* source = zip_source_buffer(archive, copy, file.content.size(), 1);
    zip_int64_t index = zip_file_add(archive, file.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("cannot write " + partial.string());
  fs::rename(partial, path);
}

// A loopback port with nothing listening yet.
int free_port() {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The value-initialised address has port 0, so bind lets the kernel choose a free port, and
  // getsockname then reads it back. The socket is closed so the server can bind the same port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

bool accepts_connections(int port) {
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // connect succeeds only once the server is listening on the port.
  bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(probe);
  return connected;
}

// Python's file server on `folder`, in its own process, so that neither client shares its
// memory or its CPU time.
pid_t start_server(const fs::path& folder, int port) {
  pid_t child = ::fork();
  if (child == 0) {
    // The server's request log goes to /dev/null so it does not mix with the benchmark's output.
    // If execlp returns, for example because python3 is absent, the child exits with status 127.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    std::string port_text = std::to_string(port);
    ::execlp("python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
             folder.c_str(), port_text.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Polling lasts at most 200 × 25 ms = 5 s before the final check gives up.
  for (int tries = 0; tries < 200 && !accepts_connections(port); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!accepts_connections(port)) throw std::runtime_error("the file server did not start");
  return child;
}

// Resident-set figures of this process, in bytes ("VmRSS" now, "VmHWM" its peak).
std::size_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The file gives these fields in kB, for example "VmRSS:   12345 kB". stoull skips the spaces
    // and stops at " kB", so this line yields 12345 × 1024 bytes. A field that is not found gives
    // 0.
    if (line.starts_with(field + ":")) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

// Clears the kernel's recorded peak resident set, so a later VmHWM reading covers only what
// follows.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // With kRounds = 5 the sorted middle is index 2. For an even count this picks the upper of the
  // two middle values.
  return values[values.size() / 2];
}

void run_shell(const std::string& command) {
  // Any non-zero status, from curl or from unzip, ends the benchmark with an exception.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// The command as the page calls it: the transfer on the HTTP facility's thread, the unpacking
// on a worker.
class ArchiveCommand {
 public:
  // The page may write files below `writable`, as the command's destination must lie.
  ArchiveCommand(const fs::path& home, const fs::path& writable)
      : context_(home, write_permission(writable)) {
    // The facility is set up and registered under "http" before any call. The dispatched command
    // finds its transfer facility in the context under that name.
    if (shell::Status ready = http_->setup(context_); !ready) {
      throw std::runtime_error(ready.message());
    }
    context_.facilities["http"] = http_.get();
  }
  ~ArchiveCommand() { http_->shutdown(context_); }

  shell::Result<std::vector<std::string>> run(const std::string& url, const fs::path& dest) {
    // The Responder may answer from another thread. The shared promise outlives this frame's copy
    // of the callback, and get() blocks until the reply has been set.
    auto answer = std::make_shared<std::promise<shell::Result<shell::Reply>>>();
    auto answered = answer->get_future();
    shell::Responder respond(
        [answer](shell::Result<shell::Reply> reply) { answer->set_value(std::move(reply)); });
    shell::Json args = {{"url", url}, {"authToken", "bench-key"}, {"destDir", dest.string()}};
    tolva::dispatch_command(context_, shell::Invocation{"download_and_extract_zip",
                                                        "download_and_extract_zip",
                                                        shell::Payload{std::move(args)},
                                                        {"main", true},
                                                        {},
                                                        respond});
    auto reply = answered.get();
    if (!reply) return reply.error();
    // A successful reply is expected to hold JSON: the list of files written.
    return std::get<shell::Json>(reply.value()).get<std::vector<std::string>>();
  }

 private:
  static shell::acl::PermissionTable write_permission(const fs::path& writable) {
    shell::acl::ScopeLists below;
    // "**" below `writable` grants fs:write-file to everything beneath that folder and nothing
    // outside it.
    below.allow.push_back({shell::acl::ScopeKind::Path, (writable / "**").string()});
    return shell::testing::grant_all({"fs:write-file"}, below);
  }

  shell::testing::FakeContext context_;
  std::unique_ptr<shell::HttpFacility> http_ = shell::make_http_facility();
};

}  // namespace

int main() {
  const fs::path data = fs::path(TOLVA_BINARY_DIR) / "bench" / "data";
  const fs::path archive = data / "zip_bench-1.zip";
  // The archive is built only when it is absent, so later runs reuse the one kept in bench/data.
  if (!fs::exists(archive)) make_archive(archive);
  const auto archive_size = fs::file_size(archive);

  const int port = free_port();
  const pid_t server = start_server(data, port);
  const std::string url = fmt::format("http://127.0.0.1:{}/{}", port, archive.filename().string());
  const fs::path work = data / "work";
  fs::create_directories(data / "home");
  // The command writes below `work`, so its permission covers each round's "command" folder.
  ArchiveCommand archive_command(data / "home", work);

  std::vector<double> pair_times, command_times;
  std::size_t peak_above_start = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Each round starts from an empty work folder, so neither unzip nor the command finds files
    // left by an earlier round.
    fs::remove_all(work);
    fs::create_directories(work);
    auto start = std::chrono::steady_clock::now();
    run_shell(
        fmt::format("curl -s -o '{0}/download.zip' '{1}' && unzip -q '{0}/download.zip' -d "
                    "'{0}/unzip'",
                    work.string(), url));
    pair_times.push_back(seconds_since(start));

    // The command runs in this process, so its memory shows in this process's VmHWM. Resetting the
    // peak and reading VmRSS just before isolates the command's growth within the round.
    reset_peak();
    const std::size_t before = status_bytes("VmRSS");
    start = std::chrono::steady_clock::now();
    auto written = archive_command.run(url, work / "command");
    command_times.push_back(seconds_since(start));
    if (!written) throw std::runtime_error(written.message());
    // Every one of the kFiles entries must come back as written, or the timing is discarded.
    if (written->size() != kFiles) throw std::runtime_error("not every file was written");
    // The largest growth over all rounds is kept, not a median.
    peak_above_start = std::max(peak_above_start, status_bytes("VmHWM") - before);
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  fs::remove_all(work);

  // pair and command are medians taken separately, so the ratio compares typical rounds rather
  // than one paired round.
  const double pair = median(pair_times);
  const double command = median(command_times);
  fmt::print("archive: {} files, {:.1f} MB ({:.1f} MB unpacked)\n", kFiles, archive_size / 1e6,
             kUnpackedBytes / 1e6);
  fmt::print("curl -o + unzip -q:       {:.3f} s\n", pair);
  fmt::print("download_and_extract_zip: {:.3f} s\n", command);
  bench::print_row(fmt::format("archive download + extraction ({} files, {:.0f} MB)", kFiles,
                               archive_size / 1e6),
                   bench::seconds_text(command), bench::seconds_text(pair) + " curl -o + unzip -q",
                   command / pair);
  // The memory row is printed with std::nullopt as its last argument, where the timing row passes
  // the ratio command / pair.
  bench::print_row(
      "archive: peak memory above start", bench::megabytes_text(peak_above_start),
      fmt::format("{:.2f} x the archive", static_cast<double>(peak_above_start) / archive_size),
      std::nullopt);
  return 0;
}
