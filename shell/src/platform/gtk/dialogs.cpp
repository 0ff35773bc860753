// Native message and file dialogs.
#include "platform/gtk/gtk_backend.hpp"
#include "runtime/guarded_task.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kAcknowledge = "OK";

struct MessageDialogRequest {
  std::vector<std::string> labels;
  std::function<void(std::string)> done;
};

GtkMessageType message_type(DialogKind kind) {
  switch (kind) {
    case DialogKind::Warning:
      return GTK_MESSAGE_WARNING;
    case DialogKind::Error:
      return GTK_MESSAGE_ERROR;
    case DialogKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

void message_response_cb(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageDialogRequest> request(static_cast<MessageDialogRequest*>(data));
  std::string label;
  if (response >= 0 && static_cast<std::size_t>(response) < request->labels.size()) {
    label = request->labels[static_cast<std::size_t>(response)];
  } else {
    // Closed without a button: the last (least committing) choice.
    label = request->labels.back();
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  run_guarded([&] { request->done(label); }, request);
}

// A list of file names the chooser handed over, names and list both owned.
void free_file_names(GSList* names) { g_slist_free_full(names, g_free); }

struct OpenDialogRequest {
  std::function<void(std::optional<std::vector<std::string>>)> done;
};

void open_response_cb(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<OpenDialogRequest> request(static_cast<OpenDialogRequest*>(data));
  std::optional<std::vector<std::string>> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    picked.emplace();
    std::unique_ptr<GSList, ReleaseWith<free_file_names>> files(
        gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
    for (GSList* item = files.get(); item; item = item->next) {
      picked->emplace_back(static_cast<char*>(item->data));
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  run_guarded([&] { request->done(std::move(picked)); }, request);
}

}  // namespace

void GtkBackend::message_dialog(const std::string& window, MessageDialogOptions options,
                                std::function<void(std::string label)> done) {
  GtkWindow* parent = parent_for(window);
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(options.kind), GTK_BUTTONS_NONE, "%s", options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  auto* request = new MessageDialogRequest{options.buttons, std::move(done)};
  if (request->labels.empty()) request->labels.push_back(kAcknowledge);
  // Affirmative label first in the list, shown last (rightmost) and made the default.
  for (std::size_t i = request->labels.size(); i-- > 0;) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), request->labels[i].c_str(), static_cast<gint>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  g_signal_connect(dialog, "response", G_CALLBACK(message_response_cb), request);
  gtk_window_present(GTK_WINDOW(dialog));
}

void GtkBackend::open_dialog(const std::string& window, OpenDialogOptions options,
                             std::function<void(std::optional<std::vector<std::string>>)> done) {
  GtkWindow* parent = parent_for(window);
  GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent, action, "_Cancel",
      GTK_RESPONSE_CANCEL, options.directory ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  if (options.default_path) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), options.default_path->c_str());
  }
  g_signal_connect(dialog, "response", G_CALLBACK(open_response_cb),
                   new OpenDialogRequest{std::move(done)});
  gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace shell::gtk
