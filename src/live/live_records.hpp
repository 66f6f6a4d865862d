#pragma once
// The live records and their builders under the application's names: the
// services that react to live traffic read them as their own.

#include "live_collector/live_events.hpp"

namespace zelto::app {

using collector::GiftEventJson;
using collector::LiveChatRecord;
using collector::LiveGiftRecord;
using collector::LiveLikeRecord;
using collector::LiveMemberRecord;
using collector::LiveUserRecord;
using collector::LiveUserRef;

using collector::SocialKind;

using collector::gift_sender;

}  // namespace zelto::app
