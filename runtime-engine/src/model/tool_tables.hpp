/*
 * Maps the JSON keys of the tool records to their members at compile time and marks which keys may
 * be missing. Each json_record overload takes a tag that carries only the type, so overload
 * resolution picks the table, and nested records are described by tables of their own. A field
 * marked `defaulted` may be absent; one without a mark must be present on reading. Settings pass
 * through here raw and get their ranges and defaults later, in the normalize functions. The
 * functions are constexpr and so implicitly inline, which lets several source files include them.
 */
#pragma once
// Record tables of the interactive tool records (private to the library):
// declared once here, used by the readers and by the state writers.

#include "core/json/json_record.hpp"
#include "runtime_engine/model/tool_config.hpp"
#include "runtime_engine/model/tool_inputs.hpp"

namespace zelto::engine {

// Every key of a snapshot input may be missing, in either form; only the
// option id and votes of a result and the user id of a liker are required.

constexpr auto json_record(zelto::json::tag<VotingToolSnapshotResult>) {
  using namespace zelto::json;
  // This table works in both directions: the snapshot writer in tool_state.cpp uses it for its
  // results as well, so a renamed key changes input and output together.
  return record<VotingToolSnapshotResult>("VotingToolSnapshotResult",
                                          field<&VotingToolSnapshotResult::optionId>("optionId"),
                                          field<&VotingToolSnapshotResult::votes>("votes"));
}

constexpr auto json_record(zelto::json::tag<LikeBoardLiker>) {
  using namespace zelto::json;
  // An entry such as {"userId": "7"} is enough to be read. `defaulted` matters for reading only;
  // the writer of the like board snapshot uses the same table.
  return record<LikeBoardLiker>(
      "LikeBoardLiker", field<&LikeBoardLiker::userId>("userId"), field<&LikeBoardLiker::name>("name", defaulted),
      field<&LikeBoardLiker::avatar>("avatar", defaulted), field<&LikeBoardLiker::count>("count", defaulted),
      field<&LikeBoardLiker::rank>("rank", defaulted));
}

constexpr auto json_record(zelto::json::tag<VotingToolSnapshotInput>) {
  using namespace zelto::json;
  using R = VotingToolSnapshotInput;
  // The keys are those of VotingToolSnapshot without configId and roomTiktokId. An empty object is
  // a valid input, but the default on `results` covers only a missing list: entries that are
  // present still have to satisfy their own table.
  return record<R>("VotingToolSnapshotInput", field<&R::status>("status", defaulted),
                   field<&R::remainingSeconds>("remainingSeconds", defaulted),
                   field<&R::startedAt>("startedAt", defaulted), field<&R::endedAt>("endedAt", defaulted),
                   field<&R::updatedAt>("updatedAt", defaulted), field<&R::results>("results", defaulted),
                   field<&R::seq>("seq", defaulted));
}

constexpr auto json_record(zelto::json::tag<LuckyDrawSnapshotInput>) {
  using namespace zelto::json;
  using R = LuckyDrawSnapshotInput;
  // As with voting, these are the keys of the written LuckyDrawSnapshot without configId and
  // roomTiktokId. A key added to one table usually needs a decision about the other.
  return record<R>(
      "LuckyDrawSnapshotInput", field<&R::status>("status", defaulted),
      field<&R::winnerIndex>("winnerIndex", defaulted), field<&R::winnerOptionId>("winnerOptionId", defaulted),
      field<&R::rotationDeg>("rotationDeg", defaulted), field<&R::durationSeconds>("durationSeconds", defaulted),
      field<&R::startedAt>("startedAt", defaulted), field<&R::endedAt>("endedAt", defaulted),
      field<&R::updatedAt>("updatedAt", defaulted), field<&R::seq>("seq", defaulted),
      field<&R::activeConfigId>("activeConfigId", defaulted));
}

constexpr auto json_record(zelto::json::tag<LikeBoardSnapshotInput>) {
  using namespace zelto::json;
  using R = LikeBoardSnapshotInput;
  // Entries in `likers` follow the LikeBoardLiker table, so each of them needs a userId although
  // the list itself may be missing.
  return record<R>(
      "LikeBoardSnapshotInput", field<&R::status>("status", defaulted), field<&R::startedAt>("startedAt", defaulted),
      field<&R::endedAt>("endedAt", defaulted), field<&R::updatedAt>("updatedAt", defaulted),
      field<&R::participantCount>("participantCount", defaulted), field<&R::totalValue>("totalValue", defaulted),
      field<&R::likers>("likers", defaulted), field<&R::seq>("seq", defaulted));
}

// Settings: scalar settings are raw values (null when missing); the option
// lists must be arrays when present.

constexpr auto json_record(zelto::json::tag<VotingOptionInput>) {
  using namespace zelto::json;
  // Only the text is taken from an option. number_options assigns ids by position, so an id sent
  // along has no entry here.
  return record<VotingOptionInput>("VotingOptionInput", field<&VotingOptionInput::text>("text", defaulted));
}

constexpr auto json_record(zelto::json::tag<LuckyOptionInput>) {
  using namespace zelto::json;
  // Same shape as the voting option but a type of its own; number_options is a template so that it
  // can take both.
  return record<LuckyOptionInput>("LuckyOptionInput", field<&LuckyOptionInput::text>("text", defaulted));
}

constexpr auto json_record(zelto::json::tag<VotingToolConfigInput>) {
  using namespace zelto::json;
  using R = VotingToolConfigInput;
  // Raw settings let the normalizer decide instead of failing the read: a title of 5 is accepted
  // here and becomes the text "5" there.
  return record<R>("VotingToolConfigInput", field<&R::title>("title", defaulted),
                   field<&R::durationSeconds>("durationSeconds", defaulted),
                   field<&R::resultDisplay>("resultDisplay", defaulted),
                   field<&R::allowMultipleVotes>("allowMultipleVotes", defaulted),
                   field<&R::sortByResult>("sortByResult", defaulted),
                   field<&R::voteMatchMode>("voteMatchMode", defaulted), field<&R::options>("options", defaulted));
}

constexpr auto json_record(zelto::json::tag<LuckyDrawConfigInput>) {
  using namespace zelto::json;
  using R = LuckyDrawConfigInput;
  // A numeric skin is read without an error, yet one_of accepts texts only, so the normalizer
  // turns it into skin "1".
  return record<R>("LuckyDrawConfigInput", field<&R::title>("title", defaulted), field<&R::skin>("skin", defaulted),
                   field<&R::pointerPosition>("pointerPosition", defaulted),
                   field<&R::durationSeconds>("durationSeconds", defaulted), field<&R::options>("options", defaulted));
}

constexpr auto json_record(zelto::json::tag<LikeBoardConfigInput>) {
  using namespace zelto::json;
  using R = LikeBoardConfigInput;
  // displayRange is raw too. A wrong shape, such as a text or a one-element array, passes here,
  // and the normalizer then leaves the range at its initial value.
  return record<R>("LikeBoardConfigInput", field<&R::title>("title", defaulted),
                   field<&R::showNickname>("showNickname", defaulted), field<&R::showAvatar>("showAvatar", defaulted),
                   field<&R::showCount>("showCount", defaulted), field<&R::displayRange>("displayRange", defaulted),
                   field<&R::skin>("skin", defaulted));
}

// The three registered configurations share one shape.
template <class R>
constexpr auto registered_config_record(std::string_view name) {
  using namespace zelto::json;
  // id, roomTiktokId and config must be present; widgetToken and snapshot may be missing. The name
  // is a parameter because, apart from the type, it is all that differs between the registered
  // records.
  return record<R>(name, field<&R::id>("id"), field<&R::roomTiktokId>("roomTiktokId"),
                   field<&R::widgetToken>("widgetToken", defaulted), field<&R::config>("config"),
                   field<&R::snapshot>("snapshot", defaulted));
}

// Tables are chosen by the exact type in the tag, so each registered type needs its own overload
// that forwards to the shared one.
constexpr auto json_record(zelto::json::tag<VotingToolRegisteredConfig>) {
  return registered_config_record<VotingToolRegisteredConfig>("VotingToolRegisteredConfig");
}
constexpr auto json_record(zelto::json::tag<LuckyDrawRegisteredConfig>) {
  return registered_config_record<LuckyDrawRegisteredConfig>("LuckyDrawRegisteredConfig");
}
constexpr auto json_record(zelto::json::tag<LikeBoardRegisteredConfig>) {
  return registered_config_record<LikeBoardRegisteredConfig>("LikeBoardRegisteredConfig");
}

}  // namespace zelto::engine
