// The shell's web-process extension, the carrier: the program's own pages get one function,
// request(path, method, payload type, body, done), that hands a bridge body to the native side as
// a sealed memory file and gives the answer's body back as an ArrayBuffer read from the memory
// file the native side sent: one copy each way at memory speed instead of the scheme's 8 KiB
// reads. It carries bytes only: what the
// isolation frame sealed goes out as sealed, and the native side checks it as it checks the
// scheme's requests. Built as a module of its own, loaded by WebKit into each web process.
#include <JavaScriptCore/JSBase.h>
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bridge/carrier_rules.hpp"
#include "core/posix/shared_memory.hpp"
#include "platform/gtk/carrier_protocol.hpp"

namespace {

using shell::gtk::kCarrierAnswer;
using shell::gtk::kCarrierAnswerFormat;

template <class T>
struct Unref {
  void operator()(T* value) const {
    if (value) g_object_unref(value);
  }
};
template <class T>
using Owned = std::unique_ptr<T, Unref<T>>;

// What the extension was started with; lives as long as the web process.
struct Extension {
  std::string app_origin;
};

// Bodies from this size on leave large garbage behind them in the page.
constexpr std::size_t kLargeBody = std::size_t{1} << 20;

// One carried request waiting for its answer.
struct Call {
  Owned<WebKitWebPage> page;
  Owned<JSCValue> done;
  std::size_t carried = 0;  // the request's body and, once answered, the answer's
};

// The page's buffers of a large body are garbage once its call is settled, but the collector
// learns of memory let go only when it next looks: without a hint, hundreds of megabytes stay
// resident after the road until some later allocation. The hint only schedules a collection.
void hint_garbage(const Call& call) {
  if (call.carried < kLargeBody) return;
  // The only way to the collector from here: WebKit's JavaScriptCore API for a frame.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  WebKitFrame* frame = webkit_web_page_get_main_frame(call.page.get());
  JSGlobalContextRef context = frame ? webkit_frame_get_javascript_global_context(frame) : nullptr;
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (context) JSGarbageCollect(context);
}

void release_page(gpointer page) { g_object_unref(page); }

// done(status, content type, ArrayBuffer or null, failure text)
void answer(const Call& call, guint status, const char* type, JSCValue* body, const char* failure) {
  JSCContext* context = jsc_value_get_context(call.done.get());
  Owned<JSCValue> none(jsc_value_new_null(context));
  Owned<JSCValue> result(jsc_value_function_call(
      call.done.get(), G_TYPE_UINT, status, G_TYPE_STRING, type, JSC_TYPE_VALUE,
      body ? body : none.get(), G_TYPE_STRING, failure, G_TYPE_NONE));
}

void fail(const Call& call, const std::string& text) {
  answer(call, 0, "", nullptr, text.c_str());
  hint_garbage(call);
}

// The answer's body, read from its memory file into a new ArrayBuffer of the page. One copy at
// memory speed: the web process keeps JavaScript memory in its own cage, so a buffer over the
// mapped file itself is not to be had.
Owned<JSCValue> answer_body(const Call& call, WebKitUserMessage* reply, guint64 length,
                            std::string& failure) {
  GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
  GError* error = nullptr;
  int fd = fds && g_unix_fd_list_get_length(fds) == 1 ? g_unix_fd_list_get(fds, 0, &error) : -1;
  if (fd < 0) {
    failure = "the answer's body did not arrive";
    g_clear_error(&error);
    return nullptr;
  }
  shell::Fd owned(fd);
  const auto size = static_cast<std::size_t>(length);
  if (auto checked = shell::posix::check_sealed_memory(owned.get(), size); !checked) {
    failure = checked.message();
    return nullptr;
  }
  JSCContext* context = jsc_value_get_context(call.done.get());
  Owned<JSCValue> array(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, size));
  gsize elements = 0;
  void* data = array ? jsc_value_typed_array_get_data(array.get(), &elements) : nullptr;
  if (!data || elements != size) {
    failure = "failed to make room for the answer's body";
    return nullptr;
  }
  if (auto read = shell::posix::read_sealed_memory_into(owned.get(), data, size); !read) {
    failure = read.message();
    return nullptr;
  }
  return Owned<JSCValue>(jsc_value_typed_array_get_buffer(array.get()));
}

void answered_cb(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GError* error = nullptr;
  Owned<WebKitUserMessage> reply(
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error));
  if (!reply) {
    fail(*call, std::string("failed to carry the call: ") + (error ? error->message : "no answer"));
    g_clear_error(&error);
    return;
  }
  GVariant* params = webkit_user_message_get_parameters(reply.get());
  if (std::strcmp(webkit_user_message_get_name(reply.get()), kCarrierAnswer) != 0 || !params ||
      !g_variant_is_of_type(params, G_VARIANT_TYPE(kCarrierAnswerFormat))) {
    return fail(*call, "the carried call got an answer of another kind");
  }
  guint status = 0;
  const char* type = nullptr;
  guint64 length = 0;
  const char* failure_text = nullptr;
  g_variant_get(params, "(u&st&s)", &status, &type, &length, &failure_text);
  if (*failure_text) return fail(*call, failure_text);
  Owned<JSCValue> body;
  if (length > 0) {
    std::string failure;
    body = answer_body(*call, reply.get(), length, failure);
    if (!body) return fail(*call, failure);
  }
  answer(*call, status, type, body.get(), "");
  call->carried += static_cast<std::size_t>(length);
  body.reset();
  hint_garbage(*call);
}

// The bytes of a typed array or ArrayBuffer; false for anything else.
bool bytes_of(JSCValue* value, shell::posix::Piece& piece) {
  gsize length = 0;
  if (jsc_value_is_typed_array(value)) {
    piece.data = jsc_value_typed_array_get_data(value, &length);
    piece.size = jsc_value_typed_array_get_size(value);
    return true;
  }
  if (jsc_value_is_array_buffer(value)) {
    piece.data = jsc_value_array_buffer_get_data(value, &length);
    piece.size = length;
    return true;
  }
  return false;
}

// A body: nothing, bytes, or an array of bytes to be written one after the other.
bool body_of(JSCValue* value, std::vector<shell::posix::Piece>& pieces) {
  if (jsc_value_is_null(value) || jsc_value_is_undefined(value)) return true;
  shell::posix::Piece piece;
  if (bytes_of(value, piece)) {
    pieces.push_back(piece);
    return true;
  }
  if (!jsc_value_is_array(value)) return false;
  Owned<JSCValue> length(jsc_value_object_get_property(value, "length"));
  const auto count = jsc_value_is_number(length.get()) ? jsc_value_to_double(length.get()) : -1;
  for (guint index = 0; count >= 0 && index < count; ++index) {
    Owned<JSCValue> item(jsc_value_object_get_property_at_index(value, index));
    if (!bytes_of(item.get(), piece)) return false;
    pieces.push_back(piece);
  }
  return count >= 0;
}

std::string string_arg(JSCValue* value) {
  if (!jsc_value_is_string(value)) return {};
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// request(path, method, payload type, body or null, done): true once the call is on its way;
// the body may come as an array of parts, written one after the other;
// false when it was not taken (the page then uses the scheme).
gboolean request_cb(GPtrArray* args, gpointer page) {
  if (args->len != 5) return FALSE;
  auto arg = [args](guint i) { return static_cast<JSCValue*>(g_ptr_array_index(args, i)); };
  const std::string path = string_arg(arg(0));
  const std::string method = string_arg(arg(1));
  const std::string payload = string_arg(arg(2));
  if (!shell::carrier_takes(path, method) || !jsc_value_is_function(arg(4))) return FALSE;
  std::vector<shell::posix::Piece> pieces;
  if (!body_of(arg(3), pieces)) return FALSE;
  std::size_t size = 0;
  for (const auto& piece : pieces) size += piece.size;
  Owned<GUnixFDList> fds(g_unix_fd_list_new());
  if (size > 0) {
    auto memory = shell::posix::sealed_memory_of(pieces);
    if (!memory || g_unix_fd_list_append(fds.get(), memory->get(), nullptr) < 0) return FALSE;
  }
  GVariant* params = g_variant_new(shell::gtk::kCarrierRequestFormat, path.c_str(), method.c_str(),
                                   payload.c_str(), static_cast<guint64>(size));
  WebKitUserMessage* message =
      webkit_user_message_new_with_fd_list(shell::gtk::kCarrierRequest, params, fds.get());
  auto* call = new Call{Owned<WebKitWebPage>(static_cast<WebKitWebPage*>(g_object_ref(page))),
                        Owned<JSCValue>(static_cast<JSCValue*>(g_object_ref(arg(4)))), size};
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, nullptr, answered_cb, call);
  return TRUE;
}

void window_object_cleared_cb(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) {
  const auto* extension = static_cast<const Extension*>(data);
  const char* uri = webkit_frame_get_uri(frame);
  if (!uri ||
      !shell::carrier_offered_to(uri, webkit_frame_is_main_frame(frame), extension->app_origin)) {
    return;
  }
  Owned<JSCContext> context(webkit_frame_get_js_context_for_script_world(frame, world));
  Owned<JSCValue> request(
      jsc_value_new_function_variadic(context.get(), "request", G_CALLBACK(request_cb),
                                      g_object_ref(page), release_page, G_TYPE_BOOLEAN));
  Owned<JSCValue> carrier(jsc_value_new_object(context.get(), nullptr, nullptr));
  jsc_value_object_set_property(carrier.get(), "request", request.get());
  Owned<JSCValue> global(jsc_context_get_global_object(context.get()));
  jsc_value_object_define_property_data(global.get(), shell::gtk::kCarrierGlobal,
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, carrier.get());
}

void tell_view(WebKitWebPage* page, const char* name) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name, nullptr), nullptr,
                                       nullptr, nullptr);
}

void page_ready_cb(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  tell_view(page, shell::gtk::kCarrierReady);
}

void page_refused_cb(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  tell_view(page, shell::gtk::kCarrierRefused);
}

// The user data of this build's shell, or nothing.
const char* accepted_origin(GVariant* data) {
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE(shell::gtk::kCarrierUserData))) {
    return nullptr;
  }
  const char* token = nullptr;
  const char* origin = nullptr;
  g_variant_get(data, "(&s&s)", &token, &origin);
  return std::strcmp(token, shell::gtk::kCarrierToken) == 0 ? origin : nullptr;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* user_data) {
  const char* origin = accepted_origin(const_cast<GVariant*>(user_data));
  if (!origin) {
    // Another build's shell: its pages keep to the scheme, and it hears why.
    g_signal_connect(extension, "page-created", G_CALLBACK(page_refused_cb), nullptr);
    return;
  }
  auto* state = new Extension{origin};
  g_signal_connect(extension, "page-created", G_CALLBACK(page_ready_cb), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(window_object_cleared_cb), state);
}
