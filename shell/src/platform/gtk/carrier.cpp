// The native side of the carrier: the web processes load the shell's extension, and what a page
// hands it arrives here as a user message with the body as a sealed memory file. Such a request is
// served exactly as the same request over the program's scheme would be; its answer goes back the
// same way. Without the extension (missing, of another build, not loaded) pages keep to the
// scheme, and the log says why once.
#include <gio/gunixfdlist.h>

#include <cstring>

#include "core/bridge/carrier_rules.hpp"
#include "core/posix/shared_memory.hpp"
#include "platform/gtk/carrier_protocol.hpp"
#include "platform/gtk/gtk_backend.hpp"
#include "runtime/guarded_task.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kCarrierTarget = "shell::carrier";

GObjectPtr<GUnixFDList> fd_list_of(const Fd& fd) {
  auto fds = adopt(g_unix_fd_list_new());
  if (fd && g_unix_fd_list_append(fds.get(), fd.get(), nullptr) < 0) return nullptr;
  return fds;
}

void send_answer(WebKitUserMessage* message, unsigned status, const std::string& type,
                 const Bytes& body, const std::string& failure) {
  Fd memory;
  std::string problem = failure;
  if (problem.empty() && !body.empty()) {
    auto sealed = posix::sealed_memory_of(body.data(), body.size());
    if (sealed) {
      memory = std::move(sealed).value();
    } else {
      problem = sealed.message();
    }
  }
  auto fds = fd_list_of(memory);
  const guint64 length = problem.empty() ? body.size() : 0;
  GVariant* params =
      g_variant_new(kCarrierAnswerFormat, status, type.c_str(), length, problem.c_str());
  webkit_user_message_send_reply(
      message,
      webkit_user_message_new_with_fd_list(kCarrierAnswer, params, length ? fds.get() : nullptr));
}

SchemeResponse failed_response(const char* what) {
  std::string text = failed_call_text(what);
  return SchemeResponse{500, "text/plain; charset=utf-8", Bytes(text.begin(), text.end()), {}};
}

// The request's body from its memory file; empty for a request without one.
Result<Bytes> carried_body(WebKitUserMessage* message, guint64 length) {
  if (length == 0) return Bytes{};
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  if (!fds || g_unix_fd_list_get_length(fds) != 1) {
    return make_error("the carried call's body did not arrive");
  }
  GErrorSlot error;
  Fd fd(g_unix_fd_list_get(fds, 0, error.out()));
  if (!fd) return error.to_error("failed to take the carried call's body");
  return posix::read_sealed_memory(fd.get(), static_cast<std::size_t>(length));
}

}  // namespace

void GtkBackend::offer_carrier(WebKitWebContext* context) {
  auto folder = carrier_folder(executable_, events_->config().identity.identifier);
  if (!folder) {
    carrier_problem_ = folder.message();
    return;
  }
  carrier_offered_ = true;
  webkit_web_context_set_web_extensions_directory(context, folder->c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(kCarrierUserData, kCarrierToken, std::string(kAppOrigin).c_str()));
}

void GtkBackend::carrier_page_loaded(const std::string& window) {
  if (carrier_warned_) return;
  std::string problem = carrier_problem_;
  if (problem.empty() && carrier_offered_ && !carrier_windows_.contains(window)) {
    problem = "the web process did not load the web-process extension";
  }
  if (problem.empty()) return;
  carrier_warned_ = events_->toolkit_message(
      LogLevel::Warn, kCarrierTarget,
      "Large bodies take the program's scheme, without the carrier: " + problem);
}

bool GtkBackend::handle_user_message(const std::string& window, WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  if (std::strcmp(name, kCarrierReady) == 0) {
    carrier_windows_.insert(window);
    return true;
  }
  if (std::strcmp(name, kCarrierRefused) == 0) {
    carrier_windows_.insert(window);
    carrier_problem_ = "the web-process extension belongs to another build of the program";
    return true;
  }
  if (std::strcmp(name, kCarrierRequest) != 0) return false;
  // The extension offers the carrier to the program's own pages only; the view must show one too.
  auto shown = page_url(window);
  if (!shown || !carrier_offered_to(*shown, true, kAppOrigin)) {
    send_answer(message, 403, "", {}, "the carrier serves only the program's own pages");
    return true;
  }
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(kCarrierRequestFormat))) {
    send_answer(message, 400, "", {}, "the carried call is malformed");
    return true;
  }
  const char* path = nullptr;
  const char* method = nullptr;
  const char* payload = nullptr;
  guint64 length = 0;
  g_variant_get(params, "(&s&s&st)", &path, &method, &payload, &length);
  if (!carrier_takes(path, method)) {
    send_answer(message, 404, "", {}, "the carrier does not take " + std::string(path));
    return true;
  }
  auto body = carried_body(message, length);
  if (!body) {
    send_answer(message, 400, "", {}, body.message());
    return true;
  }
  auto held = share_among_copies(message);
  auto answered = std::make_shared<bool>(false);
  SchemeResponder respond = [held, answered](SchemeResponse response) {
    if (*answered) return;
    *answered = true;
    send_answer(held.get(), response.status, response.content_type, response.body, "");
  };
  auto carried = std::make_shared<Bytes>(std::move(body).value());
  SchemeRequest incoming{window, path, method, *payload ? payload : "json",
                         [carried]() -> Result<Bytes> { return std::move(*carried); }};
  try {
    events_->app_request(std::move(incoming), respond);
  } catch (const std::exception& error) {
    respond(failed_response(error.what()));
  } catch (...) {
    respond(failed_response("unknown exception"));
  }
  return true;
}

}  // namespace shell::gtk
