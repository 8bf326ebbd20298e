// File and message dialogs. GTK belongs to the main thread: a dialog asked for
// from another thread is shown there and the asking thread waits for the
// user; asked for on the main thread it runs in a nested loop.
#include <condition_variable>
#include <mutex>

#include "lib/threads.h"
#include "platform/gtk_shell_impl.h"

namespace zidivar_lib::platform {
namespace {

// Nothing: cancelled. An accepted entry carries its local path, or none when
// it is not a file on this machine (a remote location).
using FileAnswer = std::optional<OpenedFile>;

// State of one file dialog on screen, on the heap because run_file_dialog returns long before the
// user answers. on_file_response frees it and drops the chooser reference.
struct FileDialog {
  GtkFileChooserNative* chooser;
  std::function<void(FileAnswer)> done;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<FileDialog*>(data);
  FileAnswer chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // Engaged before the path is known: a remote pick gives no filename and stays an accepted
    // entry with an empty local_path, distinct from a cancel.
    chosen.emplace();
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen->local_path = std::filesystem::path(name);
      g_free(name);
    }
  }
  // The callback is moved out and called last, after the chooser and state are released, so it may
  // open another dialog or end a nested loop without touching either.
  auto done = std::move(state->done);
  g_object_unref(state->chooser);
  delete state;
  done(std::move(chosen));
}

// Save and folder choices are only useful as local paths.
std::function<void(FileAnswer)> local_only(std::function<void(std::optional<std::filesystem::path>)> done) {
  // A cancel and a remote pick both reach the caller as nullopt here.
  return [done = std::move(done)](FileAnswer answer) {
    done(answer ? answer->local_path : std::nullopt);
  };
}

void add_filters(GtkFileChooserNative* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      // Extensions come without their dot: "json" becomes the pattern "*.json". A filter with no
      // extensions gets no pattern and so matches no file.
      gtk_file_filter_add_pattern(gtk_filter, ("*." + extension).c_str());
    }
    // The chooser takes over the filter's floating reference, so there is no unref here.
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), gtk_filter);
  }
}

// Shows the dialog and returns at once; the answer arrives through the response signal. Takes over
// the caller's reference to the chooser.
void run_file_dialog(GtkFileChooserNative* chooser, std::function<void(FileAnswer)> done) {
  auto* state = new FileDialog{chooser, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(on_file_response), state);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Answers `start`'s result for the calling thread, however the dialog is shown.
template <class T>
T await_dialog(GtkShell::Impl& shell, std::function<void(std::function<void(T)>)> start, T cancelled) {
  // The main thread cannot block on a condition variable, since it is the one that delivers the
  // response. It keeps turning the loop instead, and the callback may capture locals by reference
  // because this frame stays until finished is set.
  if (on_main_thread()) {
    bool finished = false;
    T result = cancelled;
    start([&](T answer) {
      result = std::move(answer);
      finished = true;
    });
    while (!finished) g_main_context_iteration(nullptr, TRUE);
    return result;
  }
  struct Wait {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
    bool ended = false;
    T result;
  };
  // Shared with both callbacks, so an answer that arrives after this thread has stopped waiting
  // still writes into live memory.
  auto wait = std::make_shared<Wait>();
  wait->result = cancelled;
  // A reference of its own, because the shell may go while this thread waits and forget_end is
  // still called on the life afterwards.
  const std::shared_ptr<ShellLife> life = shell.life;
  // The loop ending (the program quitting) or the shell going answers the
  // dialog as cancelled: nothing would answer it after that.
  const std::uint64_t ticket = life->on_end([wait] {
    std::lock_guard guard(wait->mutex);
    wait->ended = true;
    wait->cv.notify_all();
  });
  // Posted after the end callback is registered, so an end that comes in between still wakes the
  // wait. When the post is refused the dialog never starts and the wait below is skipped.
  const bool posted = life->post([start = std::move(start), wait] {
    start([wait](T answer) {
      std::lock_guard guard(wait->mutex);
      wait->result = std::move(answer);
      wait->finished = true;
      wait->cv.notify_all();
    });
  });
  std::unique_lock lock(wait->mutex);
  // The predicate also covers an answer that came before the wait began, whose notify nobody
  // heard.
  if (posted) wait->cv.wait(lock, [&] { return wait->finished || wait->ended; });
  // Read under the lock, so an answer that came along with the end still counts; the end alone
  // gives the cancelled value. The lock is dropped before forget_end because the end callback
  // takes the same mutex.
  const bool finished = wait->finished;
  lock.unlock();
  life->forget_end(ticket);
  return finished ? std::move(wait->result) : cancelled;
}

}  // namespace

void show_save_dialog(SaveDialogOptions options, GtkWindow* parent,
                      std::function<void(std::optional<std::filesystem::path>)> done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  // The chooser asks before an existing file is accepted, so a returned path already has the
  // user's consent to replace it.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (!options.proposed_name.empty()) {
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), options.proposed_name.c_str());
  }
  if (options.start_folder) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.start_folder->c_str());
  add_filters(chooser, options.filters);
  run_file_dialog(chooser, local_only(std::move(done)));
}

void show_open_dialog(OpenDialogOptions options, GtkWindow* parent, std::function<void(std::optional<OpenedFile>)> done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  // Lets the user pick remote locations too, which is why done is passed on without local_only.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), FALSE);
  if (options.start_folder) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.start_folder->c_str());
  add_filters(chooser, options.filters);
  run_file_dialog(chooser, std::move(done));
}

void show_folder_dialog(FolderDialogOptions options, GtkWindow* parent,
                        std::function<void(std::optional<std::filesystem::path>)> done) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(), parent,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (options.start_folder) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.start_folder->c_str());
  run_file_dialog(chooser, local_only(std::move(done)));
}

void show_message_dialog(MessageDialogOptions options, GtkWindow* parent, std::function<void(bool)> done) {
  const GtkMessageType type = options.kind == MessageKind::error     ? GTK_MESSAGE_ERROR
                              : options.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                                                     : GTK_MESSAGE_INFO;
  const GtkButtonsType buttons = options.buttons == MessageButtons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
                                 : options.buttons == MessageButtons::yes_no  ? GTK_BUTTONS_YES_NO
                                                                              : GTK_BUTTONS_OK;
  // The text goes through "%s" so that a percent sign in it, as in "50% done", is shown and not
  // read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", options.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title.empty() ? "ZidiVar" : options.title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Owned by the response handler, which deletes it after the call; it does not depend on the
  // dialog and so outlives its destruction.
  auto* callback = new std::function<void(bool)>(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     auto* answer = static_cast<std::function<void(bool)>*>(data);
                     // Cancel, No and closing the window all count as false, even for a dialog
                     // with a lone OK button.
                     const bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*answer)(yes);
                     delete answer;
                   }),
                   callback);
  gtk_widget_show(dialog);
}

// Blocks the caller until the user answers. The options are captured by copy because the dialog
// may be started later, on the main thread.
std::optional<std::filesystem::path> GtkShell::Impl::save_file_dialog(SaveDialogOptions dialog) {
  using Answer = std::optional<std::filesystem::path>;
  return await_dialog<Answer>(
      *this, [dialog](std::function<void(Answer)> done) { show_save_dialog(dialog, nullptr, std::move(done)); },
      std::nullopt);
}

// Nothing means cancelled or the shell ended; an entry without a local path means a remote file
// was chosen.
std::optional<OpenedFile> GtkShell::Impl::open_file_dialog(OpenDialogOptions dialog) {
  using Answer = std::optional<OpenedFile>;
  return await_dialog<Answer>(
      *this, [dialog](std::function<void(Answer)> done) { show_open_dialog(dialog, nullptr, std::move(done)); },
      std::nullopt);
}

std::optional<std::filesystem::path> GtkShell::Impl::folder_dialog(FolderDialogOptions dialog) {
  using Answer = std::optional<std::filesystem::path>;
  return await_dialog<Answer>(
      *this, [dialog](std::function<void(Answer)> done) { show_folder_dialog(dialog, nullptr, std::move(done)); },
      std::nullopt);
}

// False also when the program quits before an answer, so callers cannot tell that from a refusal.
bool GtkShell::Impl::message_dialog(MessageDialogOptions dialog) {
  return await_dialog<bool>(
      *this, [dialog](std::function<void(bool)> done) { show_message_dialog(dialog, nullptr, std::move(done)); },
      false);
}

}  // namespace zidivar_lib::platform
