// The "store" facility: page handles onto shared store objects, delayed saves after changes and
// a last save of every store at exit.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "facilities/store/debounced_tasks.hpp"
#include "facilities/store/shared_store.hpp"
#include "facilities/store/store_name.hpp"
#include "shell/facilities/store.hpp"
#include "shell/operation_table.hpp"
#include "shell/platform.hpp"

namespace shell {
namespace {

using store::SharedStore;

// What the page holds: one handle per load, all handles of a file naming the same object.
class StoreHandle final : public Resource {
 public:
  explicit StoreHandle(std::shared_ptr<SharedStore> store) : store(std::move(store)) {}
  const std::shared_ptr<SharedStore> store;
};

class StoreFacility final : public Facility {
 public:
  explicit StoreFacility(StoreFacilityOptions options) : save_delay_(options.save_delay) {}

  std::string_view name() const override { return "store"; }

  void invoke(Context& context, Invocation call) override {
    static const OperationTable<StoreFacility> operations = {
        {"load", &StoreFacility::load},       {"get-store", &StoreFacility::get_store},
        {"get", &StoreFacility::get},         {"set", &StoreFacility::set},
        {"has", &StoreFacility::has},         {"delete", &StoreFacility::erase},
        {"clear", &StoreFacility::clear},     {"reset", &StoreFacility::reset},
        {"keys", &StoreFacility::keys},       {"values", &StoreFacility::values},
        {"entries", &StoreFacility::entries}, {"length", &StoreFacility::length},
        {"reload", &StoreFacility::reload},   {"save", &StoreFacility::save},
    };
    operations.run(*this, context, call);
  }

  void shutdown(Context& context) override {
    for (const auto& [path, store] : stores_) {
      saves(context).cancel(path.string());
      save_and_log(context, *store);
    }
  }

 private:
  void load(Context& context, const Invocation& call) {
    auto path = file_path(context, call);
    if (!path) return call.respond.reject(path.message());
    auto defaults = optional_arg<Json>(call, "defaults");
    if (!defaults) return call.respond.reject(defaults.message());
    if (defaults->has_value() && !(*defaults)->is_object()) {
      return call.respond.reject("invalid args `defaults` for command `" + call.command +
                                 "`: expected an object");
    }
    auto& store = stores_[*path];
    if (!store) {
      store = std::make_shared<SharedStore>(*path, defaults->value_or(Json::object()));
    }
    call.respond.resolve(context.resources().add(std::make_shared<StoreHandle>(store)));
  }

  void get_store(Context& context, const Invocation& call) {
    auto path = file_path(context, call);
    if (!path) return call.respond.reject(path.message());
    auto found = stores_.find(*path);
    if (found == stores_.end()) return call.respond.resolve(nullptr);
    call.respond.resolve(context.resources().add(std::make_shared<StoreHandle>(found->second)));
  }

  void get(Context& context, const Invocation& call) {
    with_key(context, call, [&](SharedStore& store, const std::string& key) {
      auto value = store.get(key);
      call.respond.resolve(Json{{"exists", value.has_value()}, {"value", value.value_or(nullptr)}});
    });
  }

  void set(Context& context, const Invocation& call) {
    with_key(context, call, [&](SharedStore& store, const std::string& key) {
      auto it = call.payload.args.find("value");
      store.set(key, it == call.payload.args.end() ? Json() : *it);
      changed(context, store);
      call.respond.resolve(nullptr);
    });
  }

  void has(Context& context, const Invocation& call) {
    with_key(context, call, [&](SharedStore& store, const std::string& key) {
      call.respond.resolve(store.has(key));
    });
  }

  void erase(Context& context, const Invocation& call) {
    with_key(context, call, [&](SharedStore& store, const std::string& key) {
      const bool removed = store.erase(key);
      if (removed) changed(context, store);
      call.respond.resolve(removed);
    });
  }

  void clear(Context& context, const Invocation& call) {
    with_store(context, call, [&](SharedStore& store) {
      store.clear();
      changed(context, store);
      call.respond.resolve(nullptr);
    });
  }

  void reset(Context& context, const Invocation& call) {
    with_store(context, call, [&](SharedStore& store) {
      store.reset();
      changed(context, store);
      call.respond.resolve(nullptr);
    });
  }

  void keys(Context& context, const Invocation& call) {
    with_store(context, call, [&](SharedStore& store) { call.respond.resolve(store.keys()); });
  }

  void values(Context& context, const Invocation& call) {
    with_store(context, call, [&](SharedStore& store) { call.respond.resolve(store.values()); });
  }

  void entries(Context& context, const Invocation& call) {
    with_store(context, call, [&](SharedStore& store) { call.respond.resolve(store.entries()); });
  }

  void length(Context& context, const Invocation& call) {
    with_store(context, call, [&](SharedStore& store) { call.respond.resolve(store.length()); });
  }

  void reload(Context& context, const Invocation& call) {
    with_store(context, call, [&](SharedStore& store) {
      store.reload();
      call.respond.resolve(nullptr);
    });
  }

  // Answers once the file is written; the delayed save it replaces is cancelled.
  void save(Context& context, const Invocation& call) {
    auto handle = resource_arg<StoreHandle>(context, call);
    if (!handle) return call.respond.reject(handle.message());
    std::shared_ptr<SharedStore> store = (*handle)->store;
    saves(context).cancel(store->path().string());
    context.spawn([store, respond = call.respond] { respond.answer(store->save()); });
  }

  // --- helpers ---

  static Result<std::filesystem::path> file_path(Context& context, const Invocation& call) {
    auto name = arg<std::string>(call, "path");
    if (!name) return name.error();
    return store::store_file_path(context.platform().folders().app_data, *name);
  }

  template <class Body>
  static void with_store(Context& context, const Invocation& call, Body body) {
    auto handle = resource_arg<StoreHandle>(context, call);
    if (!handle) return call.respond.reject(handle.message());
    body(*(*handle)->store);
  }

  template <class Body>
  static void with_key(Context& context, const Invocation& call, Body body) {
    auto handle = resource_arg<StoreHandle>(context, call);
    if (!handle) return call.respond.reject(handle.message());
    auto key = arg<std::string>(call, "key");
    if (!key) return call.respond.reject(key.message());
    body(*(*handle)->store, *key);
  }

  // Schedules the delayed save; the store object outlives its handles, so the save still runs
  // when the page closes its handle meanwhile. The file is written on a worker, not on the timer
  // thread.
  void changed(Context& context, SharedStore& store) {
    std::shared_ptr<SharedStore> owner = stores_.at(store.path());
    saves(context).schedule(store.path().string(), [&context, owner] {
      context.spawn([&context, owner] { save_and_log(context, *owner); });
    });
  }

  static void save_and_log(Context& context, SharedStore& store) {
    if (Status saved = store.save(); !saved) {
      context.log(LogLevel::Warn, "shell::store", saved.message());
    }
  }

  // The delayed saves, on the shell's timers; made at the first need, since the context comes
  // with the calls.
  store::DebouncedTasks& saves(Context& context) {
    if (!saves_) saves_.emplace(context.timers(), save_delay_);
    return *saves_;
  }

  const std::chrono::milliseconds save_delay_;
  std::map<std::filesystem::path, std::shared_ptr<SharedStore>> stores_;  // main thread only
  std::optional<store::DebouncedTasks> saves_;  // last: stopped before the stores go
};

}  // namespace

std::unique_ptr<Facility> make_store_facility(StoreFacilityOptions options) {
  return std::make_unique<StoreFacility>(options);
}

}  // namespace shell
