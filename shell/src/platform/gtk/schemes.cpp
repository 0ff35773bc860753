// The program's private schemes as WebKit hands them over: requests become SchemeRequests for the
// runtime, its SchemeResponses become WebKit responses; script messages likewise.
#include <libsoup/soup.h>

#include <charconv>
#include <cstring>
#include <memory>

#include "platform/gtk/gtk_backend.hpp"
#include "runtime/guarded_task.hpp"

namespace shell::gtk {

namespace {

// read_body grows the buffer by this step (1 MiB) when no hinted room is left.
constexpr std::size_t kBodyChunk = 1 << 20;
// This is 4 GiB. It caps how much a Shell-Length header can make read_body reserve up front.
constexpr std::size_t kMaxLengthHint = std::size_t{1} << 32;

// The GBytes in finish calls this to delete the Bytes that own the body once the last reference is
// dropped.
void free_bytes(gpointer data) { delete static_cast<Bytes*>(data); }

void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  // The body moves to the heap so the stream reads it without a copy; free_bytes reclaims it.
  auto* owned = new Bytes(std::move(response.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(owned->data(), owned->size(), free_bytes, owned));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto reply = adopt(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(reply.get(), response.status, nullptr);
  webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
  // The response takes the headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  // no-store tells the view to keep no cached copy, so each bridge reply or page is asked for
  // again.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (response.csp) {
    soup_message_headers_append(headers, "Content-Security-Policy", response.csp->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// The length the page says its body has ("Shell-Length"). Only a hint: the body is read to its end
// whatever it says, and a hint past kMaxLengthHint is not taken.
std::size_t length_hint(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, "Shell-Length") : nullptr;
  if (!value) return 0;
  std::size_t length = 0;
  // Only plain digits are accepted. "12x" is stopped by the end check, while "-1" and "" fail to
  // parse; each gives 0, the same as no header.
  const auto [end, error] = std::from_chars(value, value + std::strlen(value), length);
  if (error != std::errc() || *end != '\0' || length > kMaxLengthHint) return 0;
  return length;
}

// One buffer of the hinted length (and a byte more, so the end is seen without growing it): a
// large body growing chunk by chunk would be copied into ever larger new memory on the way.
Result<Bytes> read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  auto stream = adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  // Example: Shell-Length 3000000 reserves at least 3000001 bytes. The first read asks for all of
  // that room, gets 3000000, and the short count ends the loop without growing.
  if (std::size_t hint = length_hint(request)) body.reserve(hint + 1);
  for (;;) {
    std::size_t used = body.size();
    // Spare capacity is filled first; only once it is used up does the buffer grow by kBodyChunk.
    std::size_t room = body.capacity() > used ? body.capacity() - used : kBodyChunk;
    body.resize(used + room);
    gsize read = 0;
    GErrorSlot error;
    // read_all returns fewer bytes than asked only at end of stream or on error, so a short read
    // is the loop's end test.
    gboolean ok = g_input_stream_read_all(stream.get(), body.data() + used, room, &read, nullptr,
                                          error.out());
    // The body is trimmed to what was actually read, even before an error return.
    body.resize(used + read);
    if (!ok) return error.to_error("failed to read the bridge message");
    if (read < room) break;
  }
  return body;
}

// Gives a 500 plain-text reply with failed_call_text's wording and no Content-Security-Policy.
SchemeResponse failure_response(const char* what) {
  std::string text = failed_call_text(what);
  return SchemeResponse{500, "text/plain; charset=utf-8", Bytes(text.begin(), text.end()), {}};
}

std::string payload_header(WebKitURISchemeRequest* request) {
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* value = soup_message_headers_get_one(headers, "Shell-Payload")) return value;
  }
  // Without a Shell-Payload header the body is taken as JSON.
  return "json";
}

std::string string_property(JSCValue* object, const char* name) {
  auto value = adopt(jsc_value_object_get_property(object, name));
  // A missing or non-string property reads as an empty string.
  if (!value || !jsc_value_is_string(value.get())) return {};
  return text_of(GCharPtr(jsc_value_to_string(value.get())));
}

Bytes base64_decode(const std::string& text) {
  gsize length = 0;
  GMemoryPtr<guchar> data(g_base64_decode(text.c_str(), &length));
  return Bytes(data.get(), data.get() + length);
}

}  // namespace

void GtkBackend::handle_scheme_request(WebKitURISchemeRequest* request, bool isolation) {
  // The request is shared by the responder and the body reader, so it stays alive until the
  // runtime answers, possibly after this returns.
  auto held = share_among_copies(request);
  // A request can be finished only once. This flag drops any later response, such as the catch
  // below firing after the runtime had already answered.
  auto answered = std::make_shared<bool>(false);
  SchemeResponder respond = [held, answered](SchemeResponse response) {
    if (*answered) return;
    *answered = true;
    finish(held.get(), std::move(response));
  };
  // A failure before the runtime answered ends this request alone.
  try {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SchemeRequest incoming{window_of(webkit_uri_scheme_request_get_web_view(request)),
                           webkit_uri_scheme_request_get_path(request), method ? method : "GET",
                           payload_header(request), [held] { return read_body(held.get()); }};
    // isolation selects the runtime handler: the one for the isolation frame's origin or the one
    // for the app's own pages.
    if (isolation) {
      events_->isolation_request(std::move(incoming), respond);
    } else {
      events_->app_request(std::move(incoming), respond);
    }
  } catch (const std::exception& error) {
    respond(failure_response(error.what()));
  } catch (...) {
    respond(failure_response("unknown exception"));
  }
}

void GtkBackend::handle_script_message(const std::string& window, JSCValue* message,
                                       WebKitScriptMessageReply* reply) {
  // sealed arrives as base64 text and is decoded to raw bytes; cmd and payload stay strings.
  ScriptMessage call{string_property(message, "cmd"), string_property(message, "payload"),
                     base64_decode(string_property(message, "sealed"))};
  // The JS context is kept because the reply string must be created in it, possibly after this
  // handler has returned.
  auto context = share_among_copies(jsc_value_get_context(message));
  auto held = share_boxed_among_copies<WebKitScriptMessageReply, webkit_script_message_reply_ref,
                                       webkit_script_message_reply_unref>(reply);
  // The runtime may answer later; held keeps the reply object alive until it does.
  events_->script_message(window, std::move(call), [held, context](std::string text) {
    auto value = adopt(jsc_value_new_string(context.get(), text.c_str()));
    webkit_script_message_reply_return_value(held.get(), value.get());
  });
}

}  // namespace shell::gtk
