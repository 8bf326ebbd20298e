#include "rorover/note.h"

namespace zidivar_lib::rorover {

Json to_json(const Note& note) {
  return Json{{"id", note.id},
              {"title", note.title},
              {"body", note.body},
              {"created_ms", note.created_ms},
              {"updated_ms", note.updated_ms},
              {"delete_failed", note.delete_failed},
              {"pinned", note.pinned}};
}

std::expected<Note, std::string> decode_json(const Json& value, std::type_identity<Note>) {
  FieldReader fields(value, "struct Note");
  Note note;
  std::optional<bool> delete_failed;
  std::optional<bool> pinned;
  fields.field("id", note.id);
  fields.field("title", note.title);
  fields.field("body", note.body);
  fields.field("created_ms", note.created_ms);
  fields.field("updated_ms", note.updated_ms);
  fields.field("delete_failed", delete_failed);
  fields.field("pinned", pinned);
  note.delete_failed = delete_failed.value_or(false);
  note.pinned = pinned.value_or(false);
  return fields.finish(std::move(note));
}

std::string_view vault_status_name(VaultStatus status) {
  switch (status) {
    case VaultStatus::ready: return "ready";
    case VaultStatus::read_failed: return "read_failed";
    case VaultStatus::not_yet_loaded: return "not_yet_loaded";
  }
  return "read_failed";
}

Json to_json(const VaultListing& listing) {
  Json notes = Json::array();
  for (const Note& note : listing.notes) notes.push_back(to_json(note));
  return Json{{"notes", std::move(notes)},
              {"skipped", listing.skipped},
              {"authoritative", listing.authoritative},
              {"unresolved", listing.unresolved},
              {"containment_checked", listing.containment_checked},
              {"status", vault_status_name(listing.status)}};
}

VaultListing unread_listing(VaultStatus status) {
  VaultListing listing;
  listing.status = status;
  return listing;
}

Json to_json(const SaveOutcome& outcome) {
  return Json{{"note", to_json(outcome.note)},
              {"warning", outcome.warning ? Json(*outcome.warning) : Json(nullptr)}};
}

}  // namespace zidivar_lib::rorover
