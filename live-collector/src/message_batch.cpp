/*
 * Describes the message batches of the two push channels as tables that tie protobuf field numbers
 * to record members, and decodes bytes through them. The wire_table overloads connect each record
 * type with its table, so nested messages and whole batches go through the same decoder. Message
 * payloads are kept as views into the input, so the bytes handed to a decode function must outlive
 * the decoded batch and everything copied from it.
 */
#include "live_collector/message_batch.hpp"

namespace zelto::collector {
namespace {

using wire::Field;
using wire::Table;
using wire::field;

using webcast::BaseProtoMessage;
using webcast::ProtoMessageFetchResult;

// A body: a view into the batch's bytes, charged to the decoded-size budget
// as the copy it stands for. The bodies are decoded later from what the
// frame's envelope and batch left of the budget, and the bounds and errors of
// a frame do not depend on whether its bodies are copied or viewed.
template <auto Member>
bool merge_body(typename wire::detail::member_traits<decltype(Member)>::owner& message, wire::Cursor& in,
                wire::WireType type, std::uint32_t /*budget*/, wire::DecodeError& error) {
  std::span<const std::uint8_t>& body = message.*Member;
  // The view is set first because its size is the amount charged. If reading fails, && skips the
  // charge and `error` keeps the first cause.
  return wire::merge_bytes_view(body, in, type, error) && wire::charge_decoded(in, body.size(), error);
}

// The counterpart of wire::field for payloads that are to be viewed. The record type is derived
// from the member pointer, so an entry placed in another record's table does not compile.
template <auto Member>
constexpr auto body_field(std::uint32_t number, std::string_view name) {
  return Field<typename wire::detail::member_traits<decltype(Member)>::owner>{number, name, wire::FieldKind::BytesView,
                                                                              &merge_body<Member>};
}

// The number selects the member on the wire, so changing one makes the decoder fill the member
// from different data. The payload goes through body_field; a plain field entry would bypass
// merge_body and its charge.
constexpr Field<BaseProtoMessage> kBaseFields[] = {
    field<&BaseProtoMessage::type>(1, "r#type"),
    body_field<&BaseProtoMessage::payload>(2, "payload"),
    field<&BaseProtoMessage::msg_id>(3, "msg_id"),
    field<&BaseProtoMessage::msg_type>(4, "msg_type"),
    field<&BaseProtoMessage::offset>(5, "offset"),
    field<&BaseProtoMessage::is_history>(6, "is_history"),
};
constexpr Table<BaseProtoMessage> kBase{"BaseProtoMessage", kBaseFields};

// `messages` has to keep number 1: the frame decoder counts occurrences of field 1 in the raw
// payload to size the list before decoding.
constexpr Field<ProtoMessageFetchResult> kFetchFields[] = {
    field<&ProtoMessageFetchResult::messages>(1, "messages"),
    field<&ProtoMessageFetchResult::cursor>(2, "cursor"),
    field<&ProtoMessageFetchResult::fetch_interval>(3, "fetch_interval"),
    field<&ProtoMessageFetchResult::now>(4, "now"),
    field<&ProtoMessageFetchResult::internal_ext>(5, "internal_ext"),
    field<&ProtoMessageFetchResult::fetch_type>(6, "fetch_type"),
    field<&ProtoMessageFetchResult::ws_params>(7, "ws_params"),
    field<&ProtoMessageFetchResult::heart_beat_duration>(8, "heart_beat_duration"),
    field<&ProtoMessageFetchResult::needs_ack>(9, "needs_ack"),
    field<&ProtoMessageFetchResult::ws_url>(10, "ws_url"),
    field<&ProtoMessageFetchResult::is_first>(11, "is_first"),
    field<&ProtoMessageFetchResult::history_comment_cursor>(12, "history_comment_cursor"),
    field<&ProtoMessageFetchResult::history_no_more>(13, "history_no_more"),
};
constexpr Table<ProtoMessageFetchResult> kFetch{"ProtoMessageFetchResult", kFetchFields};

// Follows the same scheme as kBaseFields, with the payload again a view charged to the budget.
constexpr Field<douyin::Message> kMessageFields[] = {
    field<&douyin::Message::method>(1, "method"),
    body_field<&douyin::Message::payload>(2, "payload"),
    field<&douyin::Message::msg_id>(3, "msg_id"),
    field<&douyin::Message::msg_type>(4, "msg_type"),
    field<&douyin::Message::offset>(5, "offset"),
    field<&douyin::Message::need_wrds_store>(6, "need_wrds_store"),
    field<&douyin::Message::wrds_version>(7, "wrds_version"),
    field<&douyin::Message::wrds_sub_key>(8, "wrds_sub_key"),
};
constexpr Table<douyin::Message> kMessage{"Message", kMessageFields};

// The list is number 1 here too, which the frame decoder's counting relies on for both channels.
constexpr Field<douyin::Response> kResponseFields[] = {
    field<&douyin::Response::messages_list>(1, "messages_list"),
    field<&douyin::Response::cursor>(2, "cursor"),
    field<&douyin::Response::fetch_interval>(3, "fetch_interval"),
    field<&douyin::Response::now>(4, "now"),
    field<&douyin::Response::internal_ext>(5, "internal_ext"),
    field<&douyin::Response::fetch_type>(6, "fetch_type"),
    field<&douyin::Response::route_params>(7, "route_params"),
    field<&douyin::Response::heartbeat_duration>(8, "heartbeat_duration"),
    field<&douyin::Response::need_ack>(9, "need_ack"),
    field<&douyin::Response::push_server>(10, "push_server"),
    field<&douyin::Response::live_cursor>(11, "live_cursor"),
    field<&douyin::Response::history_no_more>(12, "history_no_more"),
};
constexpr Table<douyin::Response> kResponse{"Response", kResponseFields};

}  // namespace

namespace webcast {
// The pointer only selects the overload by its type and is never read, so a null pointer will do.
const Table<BaseProtoMessage>& wire_table(const BaseProtoMessage*) { return kBase; }
const Table<ProtoMessageFetchResult>& wire_table(const ProtoMessageFetchResult*) { return kFetch; }
}  // namespace webcast

namespace douyin {
// Placed in the record's own namespace so that argument-dependent lookup finds it from the wire
// code.
const Table<Message>& wire_table(const Message*) { return kMessage; }
const Table<Response>& wire_table(const Response*) { return kResponse; }
}  // namespace douyin

// Decodes a bare batch, with no envelope, no inflating and no budget passed in. The frame decoder
// calls wire::decode_into itself, with what its envelope left of the budget. Payloads in the
// result point into `data`.
Result<ProtoMessageFetchResult> decode_proto_message_fetch_result(std::span<const std::uint8_t> data) {
  return wire::decode<ProtoMessageFetchResult>(data);
}

// The payload views in this result likewise depend on `data` staying alive.
Result<douyin::Response> decode_douyin_response(std::span<const std::uint8_t> data) {
  return wire::decode<douyin::Response>(data);
}

}  // namespace zelto::collector
