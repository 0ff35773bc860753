// The "vault" facility: vaults named by their snapshot paths, each opened with a password. Every
// operation runs on the workers, those of one vault one at a time in the order the page made
// them, so a save always sees the records written before it.
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "facilities/fs/serial_queue.hpp"
#include "facilities/vault/key_derivation.hpp"
#include "facilities/vault/vault.hpp"
#include "shell/acl.hpp"
#include "shell/facilities/vault.hpp"
#include "shell/operation_table.hpp"

namespace shell {
namespace {

using fs_detail::SerialQueue;
using vault::SaltFile;
using vault::SecretBytes;
using vault::Vault;

// One snapshot path: its queue of operations and, once opened, its vault.
struct VaultSlot {
  explicit VaultSlot(Context& context) : queue(std::make_shared<SerialQueue>(context)) {}
  std::shared_ptr<SerialQueue> queue;
  std::optional<Vault> vault;  // touched only by the queue's tasks
};

Result<SecretBytes> byte_array_arg(const Invocation& call, const char* name) {
  auto value = arg<Json>(call, name);
  if (!value) return value.error();
  const auto invalid = [&] {
    return make_error("invalid args `" + std::string(name) + "` for command `" + call.command +
                      "`: expected an array of bytes");
  };
  if (!value->is_array()) return invalid();
  SecretBytes bytes;
  for (const Json& item : *value) {
    if (!item.is_number_integer()) return invalid();
    const std::int64_t byte = item.get<std::int64_t>();
    if (byte < 0 || byte > 255) return invalid();
    bytes.append(static_cast<std::uint8_t>(byte));
  }
  return bytes;
}

// A record value travels as the call's raw body; a JSON array of byte numbers is taken too.
Result<SecretBytes> record_value(const Invocation& call) {
  if (!call.payload.body) return byte_array_arg(call, "value");
  SecretBytes bytes;
  for (std::uint8_t byte : *call.payload.body) bytes.append(byte);
  return bytes;
}

// The folder and everything below it, with the folder's own links resolved once.
acl::CallScope snapshot_scope(const std::filesystem::path& folder) {
  if (folder.empty()) return acl::CallScope();
  const std::string variable(acl::kAppLocalDataFolder);
  return acl::CallScope::from_lists({{{acl::ScopeKind::Path, variable + "/**"}}, {}},
                                    acl::FolderVariables{{{variable, folder}}});
}

Bytes raw_bytes(const SecretBytes& bytes) {
  Bytes raw(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) raw[i] = bytes[i];
  return raw;
}

class VaultFacility final : public Facility {
 public:
  explicit VaultFacility(VaultFacilityOptions options)
      : salt_(std::make_shared<SaltFile>(std::move(options.salt_path))),
        work_factor_(options.write_work_factor),
        snapshots_(snapshot_scope(options.snapshot_folder)) {}

  std::string_view name() const override { return "vault"; }

  void invoke(Context& context, Invocation call) override {
    static const OperationTable<VaultFacility> operations = {
        {"initialize", &VaultFacility::initialize},
        {"load-client", &VaultFacility::load_client},
        {"create-client", &VaultFacility::create_client},
        {"get-store-record", &VaultFacility::get_store_record},
        {"save-store-record", &VaultFacility::save_store_record},
        {"save", &VaultFacility::save},
    };
    operations.run(*this, context, call);
  }

 private:
  // A failed open keeps whatever vault the path held before. The snapshot is read from the path
  // with its links resolved, where the next saves write it too.
  void initialize(Context& context, const Invocation& call) {
    auto path = arg<std::string>(call, "snapshotPath");
    if (!path) return call.respond.reject(path.message());
    auto password = arg<std::string>(call, "password");
    if (!password) return call.respond.reject(password.message());
    auto file = acl::check_fs_path(snapshots_, *path);
    if (!file) return call.respond.reject(file.message());
    auto slot = slot_for(context, *path);
    slot->queue->post(guarded(
        call, [slot, salt = salt_, file = *file, password = *password, respond = call.respond] {
          auto key = salt->derive_key(password);
          if (!key) return respond.reject(key.message());
          auto opened = Vault::open(file, std::move(*key));
          if (!opened) return respond.reject(opened.message());
          slot->vault.emplace(std::move(*opened));
          respond.resolve(nullptr);
        }));
  }

  void load_client(Context& context, const Invocation& call) {
    auto client = arg<std::string>(call, "client");
    if (!client) return call.respond.reject(client.message());
    with_vault(context, call, [client = *client](Vault& vault, const Responder& respond) {
      respond.answer(vault.load_client(client));
    });
  }

  void create_client(Context& context, const Invocation& call) {
    auto client = arg<std::string>(call, "client");
    if (!client) return call.respond.reject(client.message());
    with_vault(context, call, [client = *client](Vault& vault, const Responder& respond) {
      vault.create_client(client);
      respond.resolve(nullptr);
    });
  }

  void get_store_record(Context& context, const Invocation& call) {
    auto client = arg<std::string>(call, "client");
    if (!client) return call.respond.reject(client.message());
    auto key = arg<std::string>(call, "key");
    if (!key) return call.respond.reject(key.message());
    with_vault(context, call,
               [client = *client, key = *key](Vault& vault, const Responder& respond) {
                 auto value = vault.read_record(client, key);
                 if (!value) return respond.reject(value.message());
                 if (!value->has_value()) return respond.resolve(nullptr);
                 respond.resolve_bytes(raw_bytes(**value));
               });
  }

  void save_store_record(Context& context, const Invocation& call) {
    auto client = arg<std::string>(call, "client");
    if (!client) return call.respond.reject(client.message());
    auto key = arg<std::string>(call, "key");
    if (!key) return call.respond.reject(key.message());
    auto value = record_value(call);
    if (!value) return call.respond.reject(value.message());
    auto held = std::make_shared<SecretBytes>(std::move(*value));
    with_vault(context, call,
               [client = *client, key = *key, held](Vault& vault, const Responder& respond) {
                 respond.answer(vault.write_record(client, key, std::move(*held)));
               });
  }

  void save(Context& context, const Invocation& call) {
    auto path = arg<std::string>(call, "snapshotPath");
    if (!path) return call.respond.reject(path.message());
    if (auto file = acl::check_fs_path(snapshots_, *path); !file) {
      return call.respond.reject(file.message());
    }
    with_vault(context, call, [work_factor = work_factor_](Vault& vault, const Responder& respond) {
      respond.answer(vault.save(work_factor));
    });
  }

  // --- helpers ---

  std::shared_ptr<VaultSlot> slot_for(Context& context, const std::string& path) {
    auto& slot = slots_[std::filesystem::path(path).lexically_normal().string()];
    if (!slot) slot = std::make_shared<VaultSlot>(context);
    return slot;
  }

  // Queues `body` behind the vault's earlier operations; it runs only once the path is open.
  template <class Body>
  void with_vault(Context& context, const Invocation& call, Body body) {
    auto path = arg<std::string>(call, "snapshotPath");
    if (!path) return call.respond.reject(path.message());
    auto slot = slot_for(context, *path);
    slot->queue->post(
        guarded(call, [slot, path = *path, body = std::move(body), respond = call.respond] {
          if (!slot->vault) return respond.reject("vault is not initialized: " + path);
          body(*slot->vault, respond);
        }));
  }

  // A task that answers instead of ending the worker when the system refuses memory.
  template <class Task>
  static std::function<void()> guarded(const Invocation& call, Task task) {
    return [task = std::move(task), respond = call.respond]() mutable {
      try {
        task();
      } catch (const std::exception& e) {
        respond.reject(e.what());
      }
    };
  }

  const std::shared_ptr<SaltFile> salt_;
  const int work_factor_;
  const acl::CallScope snapshots_;
  std::map<std::string, std::shared_ptr<VaultSlot>> slots_;  // main thread only
};

}  // namespace

std::unique_ptr<Facility> make_vault_facility(VaultFacilityOptions options) {
  return std::make_unique<VaultFacility>(std::move(options));
}

}  // namespace shell
