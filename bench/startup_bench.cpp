// Start-up and idle memory of the program against the bare window (bench/bare_window.cpp) in the
// same run: each is started in a fresh home, the time from exec to its "First paint" line (and,
// for the program, to "Settings loaded") is taken from its standard output, and 6 s after the
// start (or once those lines came, if later) the proportional set sizes of all its processes are
// summed. Medians of a few rounds,
// alternating the two so that drift hits both alike.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_row.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;
constexpr auto kIdleAfter = std::chrono::seconds(6);
// A start slower than this on a busy machine counts as having no report.
constexpr auto kReportsWithin = std::chrono::seconds(60);

struct Start {
  std::optional<double> first_paint;  // seconds from exec
  std::optional<double> settings_loaded;
  double pss_bytes = 0;
};

// A home of its own with the XDG folders inside, as a first start on a new account.
fs::path make_home() {
  std::string pattern = (fs::temp_directory_path() / "tolva-bench-XXXXXX").string();
  fs::path home = ::mkdtemp(pattern.data());
  for (const char* sub : {".config", ".local/share", ".cache", ".local/state", "Documents"}) {
    fs::create_directories(home / sub);
  }
  return home;
}

void set_home_environment(const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
}

// Parent of each process, from /proc/<pid>/stat (the field after the parenthesised name).
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2) {
      found[std::stoi(name)] = parent;
    }
  }
  return found;
}

std::vector<pid_t> process_tree(pid_t root) {
  const auto parent_of = parents();
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parent_of) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

double pss_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("Pss:")) return std::stod(line.substr(4)) * 1024.0;
  }
  return 0;
}

double summed_pss(pid_t root) {
  double total = 0;
  for (pid_t pid : process_tree(root)) total += pss_bytes(pid);
  return total;
}

void stop_group(pid_t group) {
  ::kill(-group, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(group, nullptr, WNOHANG) == group) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(-group, SIGKILL);
  ::waitpid(group, nullptr, 0);
  // Let the web processes of the group go before the next start.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts `program` in a fresh home, in a process group of its own, and reads its output until
// the idle moment: 6 s after the start, and not before the reports it writes have come.
Start measure_start(const std::string& program, bool reports_settings) {
  const fs::path home = make_home();
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) std::exit(1);
  const auto started = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    set_home_environment(home);
    ::dup2(pipe_ends[1], STDOUT_FILENO);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(child, child);
  ::close(pipe_ends[1]);

  Start result;
  std::string pending;
  bool open = true;
  auto reported = [&] {
    return result.first_paint && (!reports_settings || result.settings_loaded);
  };
  for (;;) {
    const auto now = Clock::now() - started;
    if (now >= kReportsWithin || (now >= kIdleAfter && reported())) break;
    const auto until = reported() ? kIdleAfter : kReportsWithin;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    pollfd poll_fd{pipe_ends[0], POLLIN, 0};
    if (!open || ::poll(&poll_fd, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(50)));
      continue;
    }
    char buffer[4096];
    const ssize_t n = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (n <= 0) {
      open = false;
      continue;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!result.first_paint && line.ends_with("First paint")) {
        result.first_paint = seconds_since(started);
      }
      if (!result.settings_loaded && line.ends_with("Settings loaded")) {
        result.settings_loaded = seconds_since(started);
      }
    }
  }
  result.pss_bytes = summed_pss(child);
  stop_group(child);
  ::close(pipe_ends[0]);
  fs::remove_all(home);
  return result;
}

std::optional<double> median(std::vector<std::optional<double>> values) {
  std::vector<double> present;
  for (const auto& value : values) {
    if (value) present.push_back(*value);
  }
  if (present.size() != values.size() || present.empty()) return std::nullopt;
  std::sort(present.begin(), present.end());
  return present[present.size() / 2];
}

std::string seconds_or_missing(std::optional<double> value) {
  return value ? bench::seconds_text(*value) : "no report";
}

std::optional<double> ratio(std::optional<double> ours, std::optional<double> floor) {
  if (!ours || !floor || *floor <= 0) return std::nullopt;
  return *ours / *floor;
}

}  // namespace

int main() {
  const std::string program = TOLVA_BINARY_DIR "/tolva-helper";
  const std::string bare = TOLVA_BINARY_DIR "/bench/bare_window";
  std::vector<std::optional<double>> paint, bare_paint, settings, pss, bare_pss;
  for (int round = 0; round < kRounds; ++round) {
    const Start ours = measure_start(program, true);
    const Start floor = measure_start(bare, false);
    std::printf("start-up round %d: first paint %s / bare %s, settings %s, PSS %.1f / %.1f MB\n",
                round + 1, seconds_or_missing(ours.first_paint).c_str(),
                seconds_or_missing(floor.first_paint).c_str(),
                seconds_or_missing(ours.settings_loaded).c_str(), ours.pss_bytes / 1e6,
                floor.pss_bytes / 1e6);
    paint.push_back(ours.first_paint);
    bare_paint.push_back(floor.first_paint);
    settings.push_back(ours.settings_loaded);
    pss.push_back(ours.pss_bytes);
    bare_pss.push_back(floor.pss_bytes);
  }
  const auto paint_median = median(paint), bare_paint_median = median(bare_paint);
  bench::print_row("start-up: exec -> first paint", seconds_or_missing(paint_median),
                   seconds_or_missing(bare_paint_median) + " bare window",
                   ratio(paint_median, bare_paint_median));
  bench::print_row("start-up: exec -> \"Settings loaded\"", seconds_or_missing(median(settings)),
                   "-", std::nullopt);
  const auto pss_median = median(pss), bare_pss_median = median(bare_pss);
  bench::print_row("summed PSS of all processes, idle 6 s after start",
                   bench::megabytes_text(pss_median.value_or(0)),
                   bench::megabytes_text(bare_pss_median.value_or(0)) + " bare window",
                   ratio(pss_median, bare_pss_median));
  return 0;
}
