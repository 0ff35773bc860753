// The in-memory object of one store file, shared by every handle of that file. Safe to use from
// any thread: the page's calls come on the main thread, delayed saves on the timer thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/facility.hpp"

namespace shell::store {

class SharedStore {
 public:
  // Starts with `defaults` overlaid by the members the file holds.
  SharedStore(std::filesystem::path path, Json defaults);

  const std::filesystem::path& path() const { return path_; }

  std::optional<Json> get(const std::string& key) const;
  bool has(const std::string& key) const;
  std::vector<std::string> keys() const;
  Json values() const;
  Json entries() const;  // [[key, value], ...]
  std::size_t length() const;

  void set(const std::string& key, Json value);
  bool erase(const std::string& key);
  void clear();
  void reset();   // back to the defaults given at load
  void reload();  // the defaults overlaid by the file as it is now

  // Writes the whole object; saves never overlap, and a later save never writes older content.
  Status save();

 private:
  Json initial_content() const;

  const std::filesystem::path path_;
  const Json defaults_;
  mutable std::mutex data_mutex_;
  Json data_;  // guarded by data_mutex_; always an object
  std::mutex save_mutex_;
};

}  // namespace shell::store
