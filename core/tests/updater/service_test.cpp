/*
 * Drives the update state through its stores and checks what callers and listeners get to see.
 * Storing a snapshot yields a view, with the offered version and a revision, and a flag telling
 * whether the offer changed. The view is then turned into JSON for replies or broadcast as an
 * event. The last test runs that path through a state registry, where the count of unsaved history
 * rows is added to the view but not to the stored snapshot.
 */
#include "updater/service.h"

#include <gtest/gtest.h>

#include "history/state.h"
#include "lib/app_state.h"
#include "lib/events.h"

namespace zidivar_lib::updater {
namespace {

using Json = nlohmann::ordered_json;

UpdateCandidate candidate(std::string version, std::uint64_t id = 1) {
  return {id, std::move(version), "notes", "https://zidivar.app/download"};
}

TEST(UpdateState, every_store_counts_a_revision_and_reports_exactly_when_the_offered_version_changed) {
  struct Step {
    UpdateSnapshot next;
    bool offered_changed;
    std::optional<std::string> offered;
  };
  // Each row is judged against the one before it, so their order matters. A failure withdraws the
  // offer even though it still carries the candidate, which is why the download after it reports a
  // change back to 1.0.4. Progress within a download changes nothing.
  const Step steps[] = {
      {snapshot::Idle{}, false, std::nullopt},  // equal to the stored one, still a revision
      {snapshot::Checking{1}, false, std::nullopt},
      {snapshot::Available{candidate("1.0.3"), false}, true, "1.0.3"},
      {snapshot::Available{candidate("1.0.4", 2), false}, true, "1.0.4"},
      {snapshot::Downloading{candidate("1.0.4", 2), 3, 10, std::nullopt}, false, "1.0.4"},
      {snapshot::Downloading{candidate("1.0.4", 2), 3, 20, 40}, false, "1.0.4"},
      {failed_state(UpdateFailureCode::download, UpdateRetry::download, candidate("1.0.4", 2)), true, std::nullopt},
      {snapshot::Downloading{candidate("1.0.4", 2), 4, 0, std::nullopt}, true, "1.0.4"},
      {snapshot::Current{"10:00"}, true, std::nullopt},
  };
  UpdateLocked locked;
  std::uint64_t revision = 0;
  for (const Step& step : steps) {
    auto [view, changed] = set_update_state(locked, step.next);
    // The first store gives revision 1, and storing an equal snapshot still moves it on.
    EXPECT_EQ(view.revision, ++revision);
    EXPECT_EQ(changed, step.offered_changed) << to_json(view).dump();
    EXPECT_EQ(view.offered, step.offered);
  }
}

TEST(UpdateState, views_serialise_flat_with_their_fields_in_order) {
  const Json available = to_json(UpdateView{snapshot::Available{candidate("1.0.4", 3), true}, "1.0.4", 5});
  // Comparing the dumped text pins the order too, since ordered_json keeps fields as inserted: the
  // snapshot's own fields come first, then offered and revision.
  EXPECT_EQ(available.dump(),
            R"({"state":"available","candidate":{"id":3,"version":"1.0.4","notes":"notes",)"
            R"("release_page":"https://zidivar.app/download"},"kept_copy_failed":true,"offered":"1.0.4","revision":5})");
  const Json failed = to_json(UpdateView{failed_state(UpdateFailureCode::network, UpdateRetry::check), std::nullopt, 2});
  EXPECT_EQ(failed.dump(),
            R"({"state":"failed","code":"network","message":"Couldn't reach the update service. You may be offline.",)"
            R"("retry":"check","candidate":null,"offered":null,"revision":2})");
  const Json downloading =
      to_json(UpdateView{snapshot::Downloading{candidate("1.0.4"), 9, 12, std::nullopt}, "1.0.4", 1});
  // An unknown size is sent as null.
  EXPECT_TRUE(downloading["total_bytes"].is_null());
}

TEST(UpdateState, a_ready_view_counts_the_rows_that_exist_only_in_memory_in_replies_and_events) {
  StateRegistry state;
  state.manage<UpdaterService>(Feed{});
  state.manage<PersistHistory>();
  state.manage<history::History>();
  state.state<history::History>().with([](history::HistoryRing& ring) { ring.rows.resize(3); });
  std::vector<Json> sent;
  events::set_emitter([&](std::string_view event, const Json& payload) -> std::expected<void, std::string> {
    // Keeps only this event, so others cannot upset the count of two below.
    if (event == "zidivar://update-state-changed") sent.push_back(payload);
    return {};
  });
  auto& service = state.state<UpdaterService>();
  auto [view, changed] = service.state.with(
      [](UpdateLocked& l) { return set_update_state(l, snapshot::Ready{candidate("1.0.4"), 0, false}); });
  // With saving off, all three rows exist only in memory and the view says 3; with it on, the same
  // rows count as 0. The stored state is not touched in between.
  state.state<PersistHistory>().store(false);
  update_state_broadcast(state, view, changed);
  EXPECT_EQ(to_json(current_update_view(state))["history_in_memory"], 3);
  state.state<PersistHistory>().store(true);
  update_state_broadcast(state, view, changed);
  EXPECT_EQ(to_json(current_update_view(state))["history_in_memory"], 0);
  // The emitter is global and holds a reference to the local vector, so it is cleared before the
  // test ends.
  events::set_emitter({});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["history_in_memory"], 3);
  EXPECT_EQ(sent[1]["history_in_memory"], 0);
  EXPECT_EQ(service.state.with([](UpdateLocked& l) { return std::get<snapshot::Ready>(l.snapshot).history_in_memory; }),
            0u) << "the stored snapshot always holds 0";
}

}  // namespace
}  // namespace zidivar_lib::updater
