#include "facilities/store/shared_store.hpp"

#include "facilities/store/store_file_io.hpp"

namespace shell::store {

SharedStore::SharedStore(std::filesystem::path path, Json defaults)
    : path_(std::move(path)), defaults_(std::move(defaults)), data_(initial_content()) {}

Json SharedStore::initial_content() const {
  Json content = defaults_;
  Json stored = read_store_object(path_);
  for (auto& [key, value] : stored.items()) content[key] = std::move(value);
  return content;
}

std::optional<Json> SharedStore::get(const std::string& key) const {
  std::lock_guard lock(data_mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

bool SharedStore::has(const std::string& key) const {
  std::lock_guard lock(data_mutex_);
  return data_.contains(key);
}

std::vector<std::string> SharedStore::keys() const {
  std::lock_guard lock(data_mutex_);
  std::vector<std::string> names;
  for (const auto& [key, value] : data_.items()) names.push_back(key);
  return names;
}

Json SharedStore::values() const {
  std::lock_guard lock(data_mutex_);
  Json list = Json::array();
  for (const auto& [key, value] : data_.items()) list.push_back(value);
  return list;
}

Json SharedStore::entries() const {
  std::lock_guard lock(data_mutex_);
  Json list = Json::array();
  for (const auto& [key, value] : data_.items()) list.push_back(Json::array({key, value}));
  return list;
}

std::size_t SharedStore::length() const {
  std::lock_guard lock(data_mutex_);
  return data_.size();
}

void SharedStore::set(const std::string& key, Json value) {
  std::lock_guard lock(data_mutex_);
  data_[key] = std::move(value);
}

bool SharedStore::erase(const std::string& key) {
  std::lock_guard lock(data_mutex_);
  return data_.erase(key) > 0;
}

void SharedStore::clear() {
  std::lock_guard lock(data_mutex_);
  data_ = Json::object();
}

void SharedStore::reset() {
  std::lock_guard lock(data_mutex_);
  data_ = defaults_;
}

void SharedStore::reload() {
  Json content = initial_content();
  std::lock_guard lock(data_mutex_);
  data_ = std::move(content);
}

Status SharedStore::save() {
  std::lock_guard saving(save_mutex_);
  std::string text;
  {
    std::lock_guard lock(data_mutex_);
    text = format_store_object(data_);
  }
  return write_file_atomically(path_, text);
}

}  // namespace shell::store
