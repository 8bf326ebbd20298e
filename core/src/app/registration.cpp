/*
 * Binds each command name to the function that answers it, in one long run of registrations
 * grouped by area. Plain functions are registered as they are; lambdas stand in where the owner's
 * function needs something the caller doesn't send, such as the save dialog, the file manager or a
 * step that stores the settings. Shared state comes in through the command context or through
 * reference parameters, and what the caller sends arrives as values. Some commands carry a second
 * callable that answers when the first could not finish. The program's run function fills the
 * dispatcher this way before the shell starts up.
 */
#include "app/registration.h"
#include "app/facts_sources.h"

#include "audio/mic_commands.h"
#include "audio/mic_test.h"
#include "commands/notes_window.h"
#include "commands/quick_settings.h"
#include "commands/recording_commands.h"
#include "commands/setting_commands.h"
#include "commands/shortcut_commands.h"
#include "commands/transform_commands.h"
#include "commands/update_commands.h"
#include "failwin/window.h"
#include "help/open_help.h"
#include "notices/notices.h"
#include "passthrough/commands.h"
#include "pill/commands.h"
#include "route/route_commands.h"
#include "rorover/delete.h"
#include "rorover/folder.h"
#include "rorover/read.h"
#include "rorover/save.h"
#include "platform/app_access.h"
#include "prompts/commands.h"
#include "prompts/render.h"
#include "history_note/write.h"
#include "diag/summary.h"
#include "history/commands.h"
#include "history_bulk/bulk.h"
#include "history_bulk/cleanup.h"
#include "inject/clipboard.h"
#include "inject/routing.h"
#include "lib/build_identity.h"
#include "machine/commands.h"
#include "notice/pending.h"
#include "sweep/staging_sweep.h"
#include "models/catalog_commands.h"
#include "preview_download/commands.h"
#include "models/selection_commands.h"
#include "platform/save_dialog.h"
#include "recordings/commands.h"
#include "recordings/save_as.h"
#include "recordings/store.h"
#include "settings/persist_seam.h"
#include "stats/stats.h"
#include "tray/events.h"
#include "tray/mics.h"
#include "verdict/verdict.h"

namespace zidivar_lib::commands {

// Runs before the setup handler, so the app pointer is not set and the app dialogs are not
// installed yet. Handlers must therefore look such things up when they are called. The lambdas
// registered here capture nothing, which keeps anything from registration time out of them. Each
// name is a template argument, so it has to be a literal known at compile time.
void register_commands(Dispatcher& commands) {
  // Build identity and features: fixed at build time, answered at once.
  commands.add<"get_app_version">(&get_app_version);
  commands.add<"get_build_id">(&get_build_id);
  // A lambda is needed because the channel is a member of the build identity, with no function of
  // its own to point at.
  commands.add<"get_update_channel">([] { return build_identity().channel; });
  // Updates: the state, the check and checking on launch.
  commands.add<"get_update_state">(&get_update_state);
  // The second callable is the failure answer. As the lambdas further down show, it receives the
  // reason as text and returns the same result type as the command, so the caller reads a failed
  // run in the same form as an ordinary error. When a command's result type changes, change its
  // partner too.
  commands.add<"check_for_update">(&check_for_update, &check_for_update_failed);
  commands.add<"download_update">(&download_update, &download_update_failed);
  commands.add<"install_update">(&install_update, &install_update_failed);
  commands.add<"set_update_auto_check">(&set_update_auto_check);
  commands.add<"get_build_features">(&get_build_features);

  // Dictation: the pill's buttons, the state query and the dictation settings.
  commands.add<"start_listening">(&machine::start_listening);
  commands.add<"stop_listening">(&machine::stop_listening_command);
  commands.add<"cancel_listening">(&machine::cancel_listening_command);
  commands.add<"get_app_state">(&machine::get_app_state);
  commands.add<"set_dictation_mode">(&machine::set_dictation_mode);
  commands.add<"set_long_dictation_hold">(&machine::set_long_dictation_hold);
  commands.add<"set_continuous_listening">(&machine::set_continuous_listening);

  // The pill: its page's receipts and reports, its place and its settings.
  commands.add<"sync_pill">(&pill::sync_pill);
  commands.add<"pill_rendered">(&pill::pill_rendered);
  commands.add<"set_pill_pinned">(&pill::set_pill_pinned);
  commands.add<"set_pill_slot">(&pill::set_pill_slot);
  commands.add<"activate_pill_slot">(&pill::activate_pill_slot);
  commands.add<"set_show_shortcut_on_pill">(&pill::set_show_shortcut_on_pill);
  commands.add<"set_pill_position">(&pill::set_pill_position);
  commands.add<"reset_pill_position">(&pill::reset_pill_position);
  commands.add<"note_pill_gesture">(&pill::note_pill_gesture);
  commands.add<"set_pill_interacting">(&passthrough::set_pill_interacting);
  commands.add<"set_pill_hit_rect">(&passthrough::set_pill_hit_rect);

  // The main window's frame: what leaves this PC, the notices, help and routes.
  commands.add<"get_network_hosts">(&notices::get_network_hosts);
  commands.add<"get_open_source_notices">(&notices::get_open_source_notices);
  commands.add<"open_notices_folder">([] { return notices::open_notices_folder(); });
  commands.add<"open_help">(&help::open_help);
  commands.add<"open_main_window">(&route::open_main_window);
  commands.add<"take_pending_route">(&route::take_pending_route);
  // The diagnostic log and what the start-up sweeps left on disk.
  commands.add<"get_diagnostic_summary">(
      [](CommandContext& c) { return diag::get_diagnostic_summary(c.state, {}, model_facts_sources(c.state)); },
                                         &diag::diagnostic_summary_failed);
  // The result has three forms: an error sentence, success with a string, and success with an
  // empty optional. A caller has to tell the last one from an error. The dialog is fetched on each
  // call because registration comes before the setup step that installs the app's dialogs.
  commands.add<"save_diagnostic_file">([](CommandContext&) -> std::expected<std::optional<std::string>, std::string> {
    const auto dialog = platform::installed_save_dialog();
    // A session without a save dialog gives the same sentence as a failed save, and returning here
    // keeps the dereference below from touching an empty dialog.
    if (!dialog) return std::unexpected(std::string(diag::could_not_save_sentence));
    return diag::save_diagnostic_file(*dialog);
  }, [](std::string_view) -> std::expected<std::optional<std::string>, std::string> {
    // The reason passed in is left out of the answer; the caller gets the fixed sentence whatever
    // went wrong.
    return std::unexpected(std::string(diag::could_not_save_sentence));
  });
  // The leftovers are looked up in the registry when the command runs, so they need to be
  // registered by the first call, not by the time this line runs.
  commands.add<"get_disk_leftovers">(
      [](CommandContext& c) { return get_disk_leftovers(c.state.state<DiskLeftovers>()); });

  // Microphones.
  commands.add<"list_input_devices">([](CommandContext& c) {
    // The audio code gets the tray's store step as a callback, so the list made for the page can
    // refresh the tray's microphones too without audio depending on the tray. The callback holds
    // the context by reference and must not be kept after this call.
    return audio::list_input_devices(c.state, {.store_tray_mics = [&c](std::vector<audio::InputDeviceEntry> listed) {
                                                 tray::store_tray_mics(c.state, std::move(listed));
                                               }});
  },
                                     &audio::list_input_devices_failed);
  // The name is optional, so a call without one stays distinct from a call with an empty string.
  // The callback passes on the choice that the audio code hands it, which may also be absent and
  // need not be the name that came in.
  commands.add<"set_input_device">([](CommandContext& c, std::optional<std::string> name) {
    audio::set_input_device(c.state, std::move(name),
                            {.apply_selected_mic = [&c](std::optional<std::string> chosen) {
                              apply_selected_mic(c.state, std::move(chosen));
                            }});
  });
  // Both parameters are shared objects found by their type, not arguments from the caller. The
  // stop command below names the same MicTest type, which is how it reaches the test begun here.
  commands.add<"start_mic_test">([](audio::MicTest& test, SelectedMic& selected) { audio::start_mic_test(test, selected); });
  commands.add<"stop_mic_test">([](audio::MicTest& test) { audio::stop_mic_test(test); });

  // Settings: the record, the save banner, subsystem 3's own switches and the data folder.
  commands.add<"get_settings">(&get_settings);
  commands.add<"get_save_banner">(&get_save_banner);
  commands.add<"get_data_dir">(&get_data_dir);
  commands.add<"open_data_dir">(&open_data_dir, &open_data_dir_failed);
  commands.add<"set_silence_ms">(&set_silence_ms);
  commands.add<"set_sounds_enabled">(&set_sounds_enabled);
  commands.add<"set_onboarding_seen">(&set_onboarding_seen);
  commands.add<"set_main_window_text_focus">(&set_main_window_text_focus);
  commands.add<"set_launch_at_login">(&set_launch_at_login);
  commands.add<"get_launch_at_login_state">(&get_launch_at_login_state);

  // The two system-wide chords.
  commands.add<"set_shortcut">(&set_shortcut);
  commands.add<"set_open_window_shortcut">(&set_open_window_shortcut);
  commands.add<"get_open_window_shortcut_active">(&get_open_window_shortcut_active);
  commands.add<"get_shortcut_binding">(&get_shortcut_binding);

  // Transform settings: the Cleanup, Dictionary and Snippets pages.
  commands.add<"set_transform_flags">(&set_transform_flags);
  commands.add<"set_dictionary">(&set_dictionary);
  commands.add<"set_snippets">(&set_snippets);
  commands.add<"set_filler_words">(&set_filler_words);
  commands.add<"set_backtrack_triggers">(&set_backtrack_triggers);
  commands.add<"set_vocabulary">(&set_vocabulary);
  commands.add<"set_no_punctuation_apps">(&set_no_punctuation_apps);
  commands.add<"set_spoken_punctuation">(&set_spoken_punctuation);
  commands.add<"set_punctuation">(&set_punctuation);
  commands.add<"get_transform_defaults">(&get_transform_defaults);
  commands.add<"get_app_choices">(&get_app_choices);
  commands.add<"pick_app">(&pick_app, &pick_app_failed);

  // Text delivery: its two settings, the copy buttons and the delivery activity.
  commands.add<"set_inject_mode">([](CommandContext& c, std::string mode) { inject::set_inject_mode(c.state, mode); });
  commands.add<"set_trailing_space">([](CommandContext& c, bool enabled) { inject::set_trailing_space(c.state, enabled); });
  commands.add<"copy_to_clipboard">([](std::string text) { return inject::copy_to_clipboard(text); },
                                    [](std::string_view) -> std::expected<void, std::string> {
                                      // The reason is dropped here as well. Success carries no
                                      // value, so the caller learns only that the copy worked or
                                      // gets the general failure sentence.
                                      return std::unexpected(std::string(command_failed_sentence));
                                    });
  commands.add<"get_delivery_activity">(&verdict::get_delivery_activity);
  // The pending notice and the recovery window that offers its words back.
  commands.add<"get_pending_notice">(&notice::get_pending_notice);
  commands.add<"clear_pending_notice">(&notice::clear_pending_notice);
  commands.add<"copy_notice_text">(&notice::copy_notice_text, &notice::copy_notice_text_failed);
  commands.add<"show_notice_row">(&notice::show_notice_row);
  commands.add<"get_failure_card">(&failwin::get_failure_card);
  commands.add<"resize_failure_window">(&failwin::resize_failure_window);
  commands.add<"dismiss_failure_window">(&failwin::dismiss_failure_window);

  // History.
  commands.add<"get_history">(&history::get_history);
  commands.add<"get_history_heard">(&history::get_history_heard);
  commands.add<"get_history_disk_warning">(&history::get_history_disk_warning);
  commands.add<"set_history_size">(&history::set_history_size);
  commands.add<"set_history_unlimited">(&history::set_history_unlimited);
  // Of the three history setters here, this is the one with a failure answer of its own.
  commands.add<"set_persist_history">(&history::set_persist_history, &history::set_persist_history_failed);
  commands.add<"clear_history">(&history::clear_history);
  commands.add<"delete_history_entry">(&history::delete_history_entry);
  commands.add<"delete_history_entries">(&history_bulk::delete_history_entries, [](std::string_view why) {
    // The bulk commands share one failure function that also wants the command's name, which the
    // one-argument form cannot supply, so a lambda adds it. The name is written out twice; keep
    // both the same when renaming.
    return history_bulk::bulk_task_failed("delete_history_entries", why);
  });
  commands.add<"set_history_entry_name">(&history::set_history_entry_name, &history::set_history_entry_name_failed);
  // The desktop's file manager is passed in from here, so the history code does not choose one
  // itself.
  commands.add<"reveal_history_file">([] { return history::reveal_history_file(platform::desktop_file_manager()); });

  // Saved recordings.
  commands.add<"set_save_recordings">(&recordings::set_save_recordings);
  commands.add<"get_recordings_usage">(&recordings::get_recordings_usage);
  commands.add<"get_history_recordings">(&recordings::get_history_recordings);
  commands.add<"delete_history_recording">(&recordings::delete_history_recording);
  commands.add<"delete_selected_recordings">(&history_bulk::delete_selected_recordings, [](std::string_view why) {
    return history_bulk::bulk_task_failed("delete_selected_recordings", why);
  });
  commands.add<"preview_recordings_cleanup">(&history_bulk::preview_recordings_cleanup,
                                             &history_bulk::preview_recordings_cleanup_failed);
  commands.add<"open_recordings_dir">([] { return recordings::open_recordings_dir(platform::desktop_file_manager()); });
  commands.add<"read_recording">(&commands::read_recording, &commands::read_recording_failed);
  commands.add<"export_recording">(
      [](std::string clip_id) -> std::expected<std::optional<std::string>, std::string> {
        const auto dialog = platform::installed_save_dialog();
        // A missing dialog goes through the same function as a run that failed, with its own
        // reason, so both errors come back in one form.
        if (!dialog) return commands::export_recording_failed("no save dialog is installed");
        return commands::export_recording(*dialog, std::move(clip_id));
      },
      &commands::export_recording_failed);

  // The notes vault and its folder.
  commands.add<"get_notes">([](CommandContext& c) { return rorover::get_notes(c.state); }, &rorover::get_notes_failed);
  // The note is taken by value and moved on, so the command owns its text while it runs off the
  // main thread and nothing depends on the caller's copy.
  commands.add<"save_note">([](CommandContext& c, rorover::Note note) { return rorover::save_note(c.state, std::move(note)); },
                            &rorover::save_note_failed);
  // Off the main thread, like the other vault commands: a move holds them
  // back while it runs, and a slow folder must not freeze the windows.
  commands.add<"delete_note">([](CommandContext& c, std::string id) { return rorover::delete_note(c.state, id); },
                              &rorover::delete_note_failed);
  commands.add<"set_note_pinned">(
      [](CommandContext& c, std::string id, bool pinned) { return rorover::set_note_pinned(c.state, id, pinned); },
      &rorover::set_note_pinned_failed);
  commands.add<"set_notes_dir">(
      [](CommandContext& c, std::optional<std::string> path) { return rorover::set_notes_dir(c.state, std::move(path)); },
      &rorover::set_notes_dir_failed);
  // The welcome tour words its closing sentence by whether the desktop shows the icon.
  commands.add<"get_tray_shown">([] {
    // The app pointer is null until the setup handler has set it. The test below comes first for
    // that reason: with a null pointer the tray is never asked and the answer is false, the same
    // as for a desktop that shows no icon.
    platform::App* app = command_app();
    return app != nullptr && tray::tray_shown(*app);
  });
  // The app pointer is read when the command runs; read at registration, it would still be unset.
  commands.add<"pick_notes_dir">([](CommandContext& c) { return rorover::pick_notes_dir(c.state, command_app()); },
                                 &rorover::pick_notes_dir_failed);
  commands.add<"open_notes_dir">([](CommandContext& c) { return rorover::open_notes_dir(c.state); },
                                 &rorover::open_notes_dir_failed);
  // The notes window and the request it collects.
  commands.add<"open_notes_window">(&open_notes_window_command);
  commands.add<"take_pending_note">(&take_pending_note_command);

  // The prompt library.
  commands.add<"get_prompts">(&prompts::get_prompts);
  commands.add<"set_prompts">(&prompts::set_prompts);
  commands.add<"reset_prompts">(&prompts::reset_prompts);
  commands.add<"set_prompt_order">(&prompts::set_prompt_order);
  commands.add<"render_prompt">(&prompts::render_prompt);
  commands.add<"render_history_prompt">(&prompts::render_history_prompt);
  commands.add<"open_prompts_page">(&prompts::open_prompts_page);
  // History rows into notes: off the main thread, like the other vault writes.
  commands.add<"save_history_as_notes">(&history_note::save_history_as_notes,
                                        &history_note::save_history_as_notes_failed);

  // Usage statistics.
  commands.add<"get_stats">(&stats::get_stats);
  commands.add<"set_stats_enabled">(&stats::set_stats_enabled);
  commands.add<"set_typing_baseline_wpm">(&stats::set_typing_baseline_wpm);
  commands.add<"reset_stats">(&stats::reset_stats);
  commands.add<"acknowledge_milestone">(&stats::acknowledge_milestone);
  commands.add<"save_stats_card">(
      [](std::string png_base64) -> std::expected<std::optional<std::string>, std::string> {
        const auto dialog = platform::installed_save_dialog();
        // The wording starts with the same prefix as the failure answer below, so a caller sees
        // one kind of message for both. A reason of "timed out" there would read "dialog task
        // failed: timed out".
        if (!dialog) return std::unexpected(std::string("dialog task failed: no save dialog in this session"));
        return recordings::save_stats_card(*dialog, std::move(png_base64));
      },
      [](std::string_view why) -> std::expected<std::optional<std::string>, std::string> {
        return std::unexpected("dialog task failed: " + std::string(why));
      });
  // The card's picture on the clipboard through the program's own clipboard owner.
  commands.add<"copy_stats_card_image">(
      [](std::string png_base64) -> std::expected<void, std::string> {
        // The text is turned into picture bytes before the clipboard is involved, so input that
        // cannot be converted returns its own error and leaves the clipboard as it was.
        const auto png = recordings::stats_card_png(png_base64);
        if (!png) return std::unexpected(png.error());
        return inject::copy_png_to_clipboard(*png);
      },
      [](std::string_view) -> std::expected<void, std::string> {
        // A run that fails altogether gives the general sentence, while conversion and clipboard
        // errors returned above keep their own words.
        return std::unexpected(std::string(command_failed_sentence));
      });

  // Dictation language and speech model.
  commands.add<"set_language">([](CommandContext& c, settings::LanguageState& language, std::string requested) {
    // Storing the settings is handed over as a step, so the models code decides if and when to
    // save. The step holds the context by reference and is valid only during this call.
    return models::set_language(language, [&c] { settings::persist_settings(c.state); }, requested);
  });
  commands.add<"set_model">([](CommandContext& c, settings::ModelSelection& selection,
                               transcribe::Transcriber& transcriber, transcribe::ModelHostState& host,
                               std::optional<std::string> model) {
    // The host goes on as the pointer itself, as it does for deleting a model. The other model
    // commands that use it dereference it without a test, so the host has to be in place before
    // the first of them is called.
    models::set_model(selection, transcriber, host.host, [&c] { settings::persist_settings(c.state); }, model);
  });
  commands.add<"get_model_status">(
      [](transcribe::Transcriber& transcriber) { return models::get_model_status(transcriber); });
  commands.add<"check_model_memory">([](transcribe::ModelHostState& host, std::optional<std::string> model) {
    return models::check_model_memory(*host.host, model);
  });
  commands.add<"list_models">([](transcribe::ModelHostState& host) { return models::list_models(*host.host); });
  commands.add<"list_model_catalog">(
      [](transcribe::ModelHostState& host) { return models::list_model_catalog(*host.host); });
  commands.add<"download_model">(
      [](transcribe::ModelHostState& host, std::string id) { return models::download_model(*host.host, id); });
  commands.add<"model_download_in_progress">(&models::model_download_in_progress);
  commands.add<"delete_model">([](CommandContext& c, settings::ModelSelection& selection,
                                  transcribe::Transcriber& transcriber, transcribe::ModelHostState& host,
                                  std::string filename) {
    // Deletion receives the selection, the transcriber and the save step besides the filename, the
    // same set that choosing a model gets, so it can change the current choice and store that as
    // well.
    return models::delete_model(selection, transcriber, host.host, [&c] { settings::persist_settings(c.state); },
                                filename);
  });
  commands.add<"open_models_dir">([](transcribe::ModelHostState& host) { return models::open_models_dir(*host.host); },
                                  &models::open_models_dir_failed);

  // The live-caption model and its switch.
  commands.add<"set_show_live_preview">(
      [](CommandContext& c, bool enabled) { preview_download::apply_show_live_preview(c.state, enabled); });
  commands.add<"get_preview_model_state">([](CommandContext& c, transcribe::ModelHostState& host) {
    // The state is turned into JSON here, so the dispatcher gets a finished value and not the
    // module's own type.
    return preview_download::to_json(preview_download::get_preview_model_state(c.state, *host.host));
  });
  commands.add<"download_preview_model">([](CommandContext& c, transcribe::ModelHostState& host) {
    return preview_download::download_preview_model(c.state, *host.host);
  });
  commands.add<"cancel_preview_model_download">(
      [](CommandContext& c) { preview_download::cancel_preview_model_download(c.state); });
  commands.add<"remove_preview_model">([](CommandContext& c, transcribe::ModelHostState& host) {
    return preview_download::remove_preview_model(c.state, *host.host);
  });
}

}  // namespace zidivar_lib::commands
